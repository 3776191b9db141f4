// XInput2 raw key events are the one X11 source that sees every key of the desktop,
// injected ones included, without grabbing it from its application and without
// auto-repeat, so they play the part of the low-level hook.
#include "platform/keyboard_hook/keyboard_hook.h"
#include "platform/keys/vk_map_x11.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace quorvel::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display(const std::string& name) {
    return DisplayPtr(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

std::array<std::uint8_t, 256> read_vk_table(Display* display) {
    int min_kc = 0;
    int max_kc = 0;
    XDisplayKeycodes(display, &min_kc, &max_kc);
    int per = 0;
    KeySym* syms =
        XGetKeyboardMapping(display, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (syms == nullptr) {
        return {};
    }
    const std::size_t count =
        static_cast<std::size_t>(max_kc - min_kc + 1) * static_cast<std::size_t>(per);
    std::vector<unsigned long> copy(syms, syms + count);
    XFree(syms);
    return x11::vk_table(static_cast<unsigned>(min_kc), per, copy);
}

// Keymap changes arrive as XKB map events and core MappingNotify; either means re-read.
bool is_mapping_event(const XEvent& ev, int xkb_base) {
    return ev.type == MappingNotify || (xkb_base > 0 && ev.type == xkb_base);
}

void select_mapping_events(Display* display, int* xkb_base) {
    int opcode = 0;
    int error_base = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, xkb_base, &error_base, &major, &minor)) {
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    } else {
        *xkb_base = 0;
    }
}

class X11KeyboardHook final : public KeyboardHook {
public:
    X11KeyboardHook(std::string display_name, std::string ignored_master)
        : m_display_name(std::move(display_name))
        , m_ignored_master(std::move(ignored_master))
        , m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~X11KeyboardHook() override {
        if (m_wake >= 0) {
            close(m_wake);
        }
    }

    HookHandle set_windows_hook_ex(HookProc proc) override {
        if (!m_events) {
            m_events = open_display(m_display_name);
            if (!m_events || !select_raw_keys(m_events.get())) {
                m_events.reset();
                return 0;
            }
            select_mapping_events(m_events.get(), &m_events_xkb_base);
            m_vk = read_vk_table(m_events.get());
            find_ignored_devices();
        }
        m_proc = std::move(proc);
        return reinterpret_cast<HookHandle>(this);
    }

    std::intptr_t call_next_hook_ex(HookHandle, int, std::uintptr_t, std::intptr_t) override {
        // X delivers every key to its application whatever happens here.
        return 0;
    }

    int get_message() override {
        if (!m_events || m_wake < 0) {
            return -1;
        }
        Display* display = m_events.get();
        for (;;) {
            while (XPending(display) > 0) {
                XEvent ev;
                XNextEvent(display, &ev);
                handle_event(ev);
            }
            if (m_quit.exchange(false)) {
                return 0;
            }
            std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display), POLLIN, 0},
                                      pollfd{m_wake, POLLIN, 0}};
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return -1;
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t value = 0;
                [[maybe_unused]] auto n = read(m_wake, &value, sizeof value);
            }
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                return -1;
            }
        }
    }

    std::int16_t get_async_key_state(int vk) override {
        std::lock_guard lock(m_query_mutex);
        if (!m_query) {
            if (m_query_failed) {
                return 0;
            }
            m_query = open_display(m_display_name);
            if (!m_query) {
                m_query_failed = true;
                return 0;
            }
            select_mapping_events(m_query.get(), &m_query_xkb_base);
            m_query_vk = read_vk_table(m_query.get());
        }
        Display* display = m_query.get();
        bool remapped = false;
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            remapped = remapped || is_mapping_event(ev, m_query_xkb_base);
        }
        if (remapped) {
            m_query_vk = read_vk_table(display);
        }
        char keys[32] = {};
        XQueryKeymap(display, keys);
        for (unsigned kc = 0; kc < 256; ++kc) {
            const bool down = (keys[kc / 8] >> (kc % 8)) & 1;
            if (down && x11::vk_matches(static_cast<std::uint32_t>(vk), m_query_vk[kc])) {
                return static_cast<std::int16_t>(0x8000);
            }
        }
        return 0;
    }

    void post_quit() override {
        m_quit = true;
        if (m_wake >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(m_wake, &one, sizeof one);
        }
    }

private:
    bool select_raw_keys(Display* display) {
        int event = 0;
        int error = 0;
        if (!XQueryExtension(display, "XInputExtension", &m_xi_opcode, &event, &error)) {
            return false;
        }
        // Raw events reach the root window regardless of grabs from XI 2.1 on.
        int major = 2;
        int minor = 1;
        if (XIQueryVersion(display, &major, &minor) != Success) {
            return false;
        }
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        XISetMask(bits.data(), XI_RawKeyPress);
        XISetMask(bits.data(), XI_RawKeyRelease);
        // Devices come and go (the program's own keyboard among them).
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> hierarchy{};
        XISetMask(hierarchy.data(), XI_HierarchyChanged);
        std::array<XIEventMask, 2> masks{
            XIEventMask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()},
            XIEventMask{XIAllDevices, static_cast<int>(hierarchy.size()), hierarchy.data()}};
        XISelectEvents(display, DefaultRootWindow(display), masks.data(),
                       static_cast<int>(masks.size()));
        XSync(display, False);
        return true;
    }

    // The program's own master keyboard and its XTEST device, by name (a master with that
    // name only ever comes from the program).
    void find_ignored_devices() {
        m_ignored.clear();
        if (m_ignored_master.empty()) {
            return;
        }
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(m_events.get(), XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            const std::string name = devices[i].name;
            if ((devices[i].use == XIMasterKeyboard && name == m_ignored_master + " keyboard") ||
                (devices[i].use == XISlaveKeyboard &&
                 name == m_ignored_master + " XTEST keyboard")) {
                m_ignored.insert(devices[i].deviceid);
            }
        }
        if (devices != nullptr) {
            XIFreeDeviceInfo(devices);
        }
    }

    void handle_event(XEvent& ev) {
        if (is_mapping_event(ev, m_events_xkb_base)) {
            m_vk = read_vk_table(m_events.get());
            return;
        }
        XGenericEventCookie* cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xi_opcode ||
            !XGetEventData(m_events.get(), cookie)) {
            return;
        }
        if (cookie->evtype == XI_HierarchyChanged) {
            find_ignored_devices();
        } else if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            if (m_ignored.contains(raw->deviceid) || m_ignored.contains(raw->sourceid)) {
                XFreeEventData(m_events.get(), cookie);
                return;
            }
            deliver(static_cast<unsigned>(raw->detail) & 0xFF, cookie->evtype == XI_RawKeyPress,
                    static_cast<std::uint32_t>(raw->time));
        }
        XFreeEventData(m_events.get(), cookie);
    }

    bool side_down(std::uint32_t generic) const {
        for (unsigned kc = 0; kc < 256; ++kc) {
            if (m_down[kc] && x11::vk_matches(generic, m_vk[kc])) {
                return true;
            }
        }
        return false;
    }

    void deliver(unsigned keycode, bool press, std::uint32_t time) {
        if (press) {
            m_down[keycode] = true;
        }
        KbdLlHookStruct info;
        info.vkCode = m_vk[keycode] != 0 ? m_vk[keycode] : VK_PACKET;
        info.scanCode = keycode;
        info.time = time;
        // The system variants go out while Alt is held (Alt itself included) without Ctrl,
        // and for F10.
        const bool sys = (side_down(VK_MENU) && !side_down(VK_CONTROL)) || info.vkCode == VK_F10;
        if (!press) {
            m_down[keycode] = false;
        }
        const std::uintptr_t message =
            press ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
        if (m_proc) {
            m_proc(HC_ACTION, message, reinterpret_cast<std::intptr_t>(&info));
        }
    }

    const std::string m_display_name;
    const std::string m_ignored_master;
    const int m_wake; // eventfd that wakes get_message for post_quit
    std::atomic<bool> m_quit{false};

    // Hook thread only.
    DisplayPtr m_events;
    int m_xi_opcode = 0;
    int m_events_xkb_base = 0;
    HookProc m_proc;
    std::array<std::uint8_t, 256> m_vk{};
    std::array<bool, 256> m_down{};
    std::set<int> m_ignored; // device ids of the program's own keyboard

    std::mutex m_query_mutex;
    DisplayPtr m_query;                         // guarded by m_query_mutex
    bool m_query_failed = false;                // guarded by m_query_mutex
    int m_query_xkb_base = 0;                   // guarded by m_query_mutex
    std::array<std::uint8_t, 256> m_query_vk{}; // guarded by m_query_mutex
};

} // namespace

std::unique_ptr<KeyboardHook> create_x11_keyboard_hook(std::string display_name,
                                                       std::string ignored_master) {
    return std::make_unique<X11KeyboardHook>(std::move(display_name), std::move(ignored_master));
}

} // namespace quorvel::platform
