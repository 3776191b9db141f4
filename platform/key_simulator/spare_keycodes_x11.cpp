#include "platform/key_simulator/spare_keycodes_x11.h"

#include <array>
#include <optional>

#include <fmt/format.h>
#include <xkbcommon/xkbcommon.h>

#include <X11/Xlib.h>

// Xlib's macro would shadow our Status type.
#undef Status

namespace quorvel::platform::x11 {

SpareKeycodes::SpareKeycodes(Display* core, std::mutex& x_lock, SpareTiming timing)
    : m_core(core)
    , m_lock(x_lock)
    , m_timing(timing) {}

SpareKeycodes::~SpareKeycodes() {
    stop_restorer();
}

void SpareKeycodes::start_restorer() {
    m_restorer = std::thread([this] { run_restorer(); });
}

void SpareKeycodes::stop_restorer() {
    if (!m_restorer.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_restorer.join();
    std::unique_lock lock(m_lock);
    if (!m_in_use.empty()) {
        std::this_thread::sleep_until(m_restore_at);
        restore_all();
    }
}

SpareKeycodes::InUse* SpareKeycodes::find(char32_t c) {
    for (InUse& spare : m_in_use) {
        if (spare.c == c) {
            return &spare;
        }
    }
    return nullptr;
}

bool SpareKeycodes::in_use(Keycode keycode) const {
    for (const InUse& spare : m_in_use) {
        if (spare.keycode == keycode) {
            return true;
        }
    }
    return false;
}

Result<SpareKeycodes::InUse*> SpareKeycodes::map(char32_t c, const KeymapSnapshot& keymap) {
    const xkb_keysym_t ks = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
    if (ks == XKB_KEY_NoSymbol) {
        return fail(fmt::format("no keysym for U+{:04X}", static_cast<std::uint32_t>(c)));
    }
    std::optional<Keycode> empty;
    for (int kc = keymap.max_keycode(); kc >= keymap.min_keycode() && !empty; --kc) {
        if (!in_use(static_cast<Keycode>(kc)) && keymap.empty_at(kc)) {
            empty = static_cast<Keycode>(kc);
        }
    }
    InUse* slot = nullptr;
    if (empty) {
        m_in_use.push_back(InUse{*empty, c, Clock::now()});
        m_ever_used.insert(*empty);
        slot = &m_in_use.back();
    } else if (!m_in_use.empty()) {
        // Every spare keycode is taken: the one clicked longest ago changes character,
        // once its last click is old enough for clients to have read it.
        slot = &m_in_use.front();
        for (InUse& spare : m_in_use) {
            if (spare.last_click < slot->last_click) {
                slot = &spare;
            }
        }
        std::this_thread::sleep_until(slot->last_click + m_timing.restore_delay);
        slot->c = c;
    } else {
        return fail(
            fmt::format("no spare keycode to type U+{:04X}", static_cast<std::uint32_t>(c)));
    }
    // Both levels hold the keysym so the character comes out whatever Shift does.
    std::array<KeySym, 2> mapped{ks, ks};
    XChangeKeyboardMapping(m_core, slot->keycode, 2, mapped.data(), 1);
    XSync(m_core, False);
    std::this_thread::sleep_for(m_timing.remap_settle);
    return slot;
}

void SpareKeycodes::clicked(InUse& spare) {
    spare.last_click = Clock::now();
    m_restore_at = spare.last_click + m_timing.restore_delay;
    m_wake.notify_all();
}

void SpareKeycodes::forget_replaced(const KeymapSnapshot& keymap) {
    std::erase_if(m_in_use, [&](const InUse& spare) {
        return keymap.keysym_at(spare.keycode, 0) !=
               xkb_utf32_to_keysym(static_cast<std::uint32_t>(spare.c));
    });
}

// Caller holds m_lock.
void SpareKeycodes::restore_all() {
    std::array<KeySym, 2> empty{NoSymbol, NoSymbol};
    for (const InUse& spare : m_in_use) {
        XChangeKeyboardMapping(m_core, spare.keycode, 2, empty.data(), 1);
    }
    XSync(m_core, False);
    m_in_use.clear();
}

void SpareKeycodes::run_restorer() {
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        if (m_in_use.empty()) {
            m_wake.wait(lock);
        } else if (Clock::now() < m_restore_at) {
            m_wake.wait_until(lock, m_restore_at);
        } else {
            restore_all();
        }
    }
}

} // namespace quorvel::platform::x11
