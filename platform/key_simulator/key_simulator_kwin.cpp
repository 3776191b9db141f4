#include "platform/key_simulator/key_simulator_kwin.h"

#include "platform/common/utf8.h"
#include "platform/key_simulator/xkb_key_index.h"
#include "platform/keys/virtual_keys.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/protocols/fake-input-client.h"

#include <optional>
#include <set>
#include <string>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace quorvel::platform {
namespace {

constexpr std::uint32_t KEY_LEFTCTRL = 29;
constexpr std::uint32_t KEY_TAB = 15;
constexpr std::uint32_t KEY_ENTER = 28;
constexpr std::uint32_t KEY_SPACE = 57;
constexpr std::uint32_t KEY_V = 47; // where "us" puts V, for a keymap without a `v` key
constexpr std::uint32_t PRESSED = 1;
constexpr std::uint32_t RELEASED = 0;

class KwinKeySimulator final : public KeySimulator {
public:
    KwinKeySimulator(KwinKeySimulatorOptions options,
                     std::unique_ptr<wayland::Connection> connection)
        : m_options(std::move(options))
        , m_connection(std::move(connection)) {}

    ~KwinKeySimulator() override {
        // A destructor has no one to tell that a key stayed down; every other key still goes up.
        (void)release_held_keys();
        if (m_keyboard != nullptr) {
            wl_keyboard_destroy(m_keyboard);
        }
        if (m_seat != nullptr) {
            wl_seat_destroy(m_seat);
        }
        if (m_fake != nullptr) {
            org_kde_kwin_fake_input_destroy(m_fake);
        }
        m_connection->flush();
    }

    [[nodiscard]] Status start() {
        m_fake =
            m_connection->bind_as<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4, 4);
        if (m_fake == nullptr) {
            return fail("KWin offers no fake keyboard input to this program");
        }
        org_kde_kwin_fake_input_authenticate(m_fake, "Quorvel",
                                             "Types the dictated text into the focused window");
        m_seat = m_connection->bind_as<wl_seat>(wl_seat_interface, 5);
        if (m_seat == nullptr) {
            return fail("The compositor announces no seat");
        }
        m_keyboard = wl_seat_get_keyboard(m_seat);
        wl_keyboard_add_listener(m_keyboard, &KEYBOARD_LISTENER, this);
        // The keymap comes with the keyboard, focus or not.
        if (Status synced = round_trip(); !synced) {
            return synced;
        }
        return {};
    }

    [[nodiscard]] Status key(NamedKey key, Direction direction) override {
        const std::uint32_t code = key == NamedKey::Control  ? KEY_LEFTCTRL
                                   : key == NamedKey::Tab    ? KEY_TAB
                                   : key == NamedKey::Return ? KEY_ENTER
                                                             : KEY_SPACE;
        SharedSeat::OwnKeys own(seat_for({code}));
        if (direction != Direction::Release) {
            send(code, PRESSED);
        }
        if (direction != Direction::Press) {
            send(code, RELEASED);
        }
        return round_trip();
    }

    [[nodiscard]] Status click_char(char32_t c) override {
        if (Status synced = dispatch_pending(); !synced) {
            return synced;
        }
        if (auto stroke = m_index.find(c)) {
            SharedSeat::OwnKeys own(seat_for({stroke->level3 ? m_index.level3_key() : 0}));
            type_stroke(*stroke);
            return round_trip();
        }
        return paste_char(c);
    }

    [[nodiscard]] Status click_raw(std::uint16_t vk) override {
        if (Status synced = dispatch_pending(); !synced) {
            return synced;
        }
        const auto code = key_for_vk(vk);
        if (!code) {
            return fail("No key for the virtual-key code " + std::to_string(vk));
        }
        SharedSeat::OwnKeys own(seat_for({*code}));
        send(*code, PRESSED);
        send(*code, RELEASED);
        return round_trip();
    }

    unsigned held_modifiers() override {
        if (m_options.seat && m_options.seat->shortcut_keys_held()) {
            // Which of its modifiers are down KWin does not say: any may be.
            return MOD_WATCHED_KEY | MOD_SHIFT | MOD_CONTROL | MOD_ALT | MOD_SUPER;
        }
        const std::uint32_t held = m_options.seat ? m_options.seat->held_key() : 0;
        if (held == 0) {
            return 0;
        }
        return MOD_WATCHED_KEY | (held == VK_RMENU ? MOD_ALT | MOD_ALTGR : MOD_CONTROL);
    }

    std::optional<std::string> shared_keyboard() const override {
        return "KWin's fake input types through the one keyboard of the user's seat";
    }

    [[nodiscard]] Status release_held_keys() override {
        give_clipboard_back();
        if (m_down.empty()) {
            return {};
        }
        SharedSeat::OwnKeys own(seat_for(m_down));
        for (std::uint32_t code : std::set<std::uint32_t>(m_down)) {
            send(code, RELEASED);
        }
        return round_trip();
    }

private:
    // The seat to mark an action on: only keys that go with Control, or with the AltGr level
    // shift, can fire the push-to-talk binding (Control, or Alt and AltGr). Marking nothing
    // else keeps the user's own press, which may come while we type, from being taken for
    // ours.
    SharedSeat* seat_for(const std::set<std::uint32_t>& codes) const {
        const bool modifier_down =
            m_down.contains(KEY_LEFTCTRL) ||
            (m_index.level3_key() != 0 && m_down.contains(m_index.level3_key()));
        const bool modifier_here =
            codes.contains(KEY_LEFTCTRL) ||
            (m_index.level3_key() != 0 && codes.contains(m_index.level3_key()));
        return modifier_down || modifier_here ? m_options.seat.get() : nullptr;
    }

    void send(std::uint32_t code, std::uint32_t state) {
        org_kde_kwin_fake_input_keyboard_key(m_fake, code, state);
        if (state == PRESSED) {
            m_down.insert(code);
        } else {
            m_down.erase(code);
        }
    }

    void type_stroke(const kwin::KeyStroke& stroke) {
        if (stroke.shift) {
            send(m_index.shift_key(), PRESSED);
        }
        if (stroke.level3) {
            send(m_index.level3_key(), PRESSED);
        }
        send(stroke.evdev, PRESSED);
        send(stroke.evdev, RELEASED);
        if (stroke.level3) {
            send(m_index.level3_key(), RELEASED);
        }
        if (stroke.shift) {
            send(m_index.shift_key(), RELEASED);
        }
    }

    std::optional<std::uint32_t> key_for_vk(std::uint16_t vk) const {
        std::uint32_t keysym = 0;
        if (vk >= 'A' && vk <= 'Z') {
            keysym = XKB_KEY_a + (vk - 'A');
        } else if (vk >= '0' && vk <= '9') {
            keysym = XKB_KEY_0 + (vk - '0');
        } else {
            return std::nullopt;
        }
        if (auto code = m_index.key_of_keysym(keysym)) {
            return code;
        }
        return vk == 'V' ? std::optional<std::uint32_t>(KEY_V) : std::nullopt;
    }

    // A character no key gives: through the clipboard. The user's text is put back when the
    // output ends (release_held_keys), not after each character: an application that sees
    // the clipboard change while its paste is still under way fetches it again (GTK does),
    // and would get the user's text instead of ours.
    [[nodiscard]] Status paste_char(char32_t c) {
        if (!m_options.clipboard) {
            auto opened = wayland::DataControlClipboard::open(m_options.display_name);
            if (!opened) {
                return fail("Cannot type a character the keymap lacks", opened.error().text());
            }
            m_options.clipboard = std::move(*opened);
        }
        wayland::DataControlClipboard& clipboard = *m_options.clipboard;
        if (!m_clipboard_borrowed) {
            auto before = clipboard.text();
            m_users_clipboard = before ? *before : std::nullopt;
            m_clipboard_borrowed = true;
        }
        const std::uint64_t seen = clipboard.reads();
        if (Status set = clipboard.set_text(encode_utf8(c)); !set) {
            return set;
        }
        // The application takes the new clipboard in its own time; a paste before it has
        // done so is fetched twice, the second time from whatever the clipboard holds then.
        std::this_thread::sleep_for(m_options.paste_settle);
        const auto v = key_for_vk('V');
        {
            SharedSeat::OwnKeys own(seat_for({KEY_LEFTCTRL}));
            send(KEY_LEFTCTRL, PRESSED);
            send(*v, PRESSED);
            send(*v, RELEASED);
            send(KEY_LEFTCTRL, RELEASED);
            if (Status synced = round_trip(); !synced) {
                return synced;
            }
        }
        if (!clipboard.wait_read(seen, m_options.paste_read_timeout)) {
            return fail("The focused window did not take the pasted character");
        }
        std::this_thread::sleep_for(m_options.paste_settle);
        return {};
    }

    void give_clipboard_back() {
        if (!m_clipboard_borrowed || !m_options.clipboard) {
            return;
        }
        m_clipboard_borrowed = false;
        if (m_users_clipboard) {
            // The output is done; a clipboard that cannot take the user's text back keeps ours.
            (void)m_options.clipboard->set_text(*m_users_clipboard);
        }
        m_users_clipboard.reset();
    }

    [[nodiscard]] Status round_trip() { return m_connection->roundtrip(); }

    // Keymap changes that arrived since the last action.
    [[nodiscard]] Status dispatch_pending() { return m_connection->dispatch_arrived(); }

    void on_keymap(std::uint32_t format, int fd, std::uint32_t size) {
        if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
            ::close(fd);
            return;
        }
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (data == MAP_FAILED) {
            return;
        }
        m_index = kwin::XkbKeyIndex::from_text(std::string_view(static_cast<char*>(data), size));
        ::munmap(data, size);
    }

    static const wl_keyboard_listener KEYBOARD_LISTENER;

    KwinKeySimulatorOptions m_options;
    std::unique_ptr<wayland::Connection> m_connection;
    org_kde_kwin_fake_input* m_fake = nullptr;
    wl_seat* m_seat = nullptr;
    wl_keyboard* m_keyboard = nullptr;
    kwin::XkbKeyIndex m_index;
    std::set<std::uint32_t> m_down; // our keys still pressed
    // The user's clipboard text while characters of the output under way are pasted.
    std::optional<std::string> m_users_clipboard;
    bool m_clipboard_borrowed = false;
};

const wl_keyboard_listener KwinKeySimulator::KEYBOARD_LISTENER = {
    .keymap =
        [](void* self, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
            static_cast<KwinKeySimulator*>(self)->on_keymap(format, fd, size);
        },
    .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    .key = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t) {},
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

} // namespace

Result<std::unique_ptr<KeySimulator>> create_kwin_key_simulator(KwinKeySimulatorOptions options) {
    auto connection = wayland::Connection::open(options.display_name);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    auto simulator = std::make_unique<KwinKeySimulator>(std::move(options), std::move(*connection));
    if (Status started = simulator->start(); !started) {
        return std::unexpected(started.error());
    }
    return simulator;
}

} // namespace quorvel::platform
