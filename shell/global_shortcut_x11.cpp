// Global shortcuts on X11: XGrabKey on the root window of GDK's own connection, events
// picked out of GDK's event stream with a window filter (so they arrive on the main loop).
// Each shortcut is grabbed four times, with and without NumLock and CapsLock, because
// the server matches the modifier state exactly.
//
// A press activates the passive grab, which holds the whole keyboard until the key goes up:
// every other key, our own typed text included, would reach us instead of the focused
// window. So the grab freezes the keyboard (its events queue in the server), the press
// gives the keyboard back, which lets the queued keys go to the focused window, and the
// key state is watched until the key is up, which is the release. Each auto-repeated
// press would take and give back the keyboard the same way, and while a passive grab holds
// the core keyboard the server reports the grab's modifiers in the core key events of
// every keyboard (text typed meanwhile through another master keyboard reaches xterm as
// Ctrl+Alt+letters). So a shortcut's key does not repeat while it is held, and a repeat
// that still comes (before the key's repeat is off) is not delivered: a held shortcut is
// one press and one release.
#include "shell/internal.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status // Xlib's macro would rename our Status type

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace quorvel::shell {

namespace {

// `altgr`: the mask of the layout's third-level modifier (0 when none carries it).
unsigned int x_modifiers(std::uint32_t mods, unsigned int altgr) {
    unsigned int mask = 0;
    if ((mods & MOD_CTRL) != 0) {
        mask |= ControlMask;
    }
    if ((mods & MOD_SHIFT) != 0) {
        mask |= ShiftMask;
    }
    if ((mods & MOD_ALT) != 0) {
        mask |= Mod1Mask;
    }
    if ((mods & MOD_SUPER) != 0) {
        mask |= Mod4Mask;
    }
    if ((mods & MOD_ALTGR) != 0) {
        mask |= altgr;
    }
    return mask;
}

// The modifier that a key with `keysym` sets in the current mapping (0 when none does).
unsigned int modifier_mask_of(Display* display, KeySym keysym) {
    unsigned int mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (map != nullptr && keycode != 0) {
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == keycode) {
                    mask = 1u << mod;
                }
            }
        }
    }
    if (map != nullptr) {
        XFreeModifiermap(map);
    }
    return mask;
}

unsigned int num_lock_mask(Display* display) {
    const unsigned int mask = modifier_mask_of(display, XK_Num_Lock);
    return mask != 0 ? mask : Mod2Mask;
}

struct Key {
    KeyCode keycode;
    unsigned int mask;
    auto operator<=>(const Key&) const = default;
};

struct Registration {
    Shortcut shortcut;
    ShortcutHandler handler;
    ShortcutRegistration id;
};

constexpr guint RELEASE_POLL_MS = 10;

// Turns the auto-repeat of one key of the core keyboard on or off; whether it was on.
bool set_key_repeat(Display* display, KeyCode keycode, bool on) {
    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (xkb == nullptr) {
        return false;
    }
    bool was_on = false;
    if (XkbGetControls(display, XkbPerKeyRepeatMask, xkb) == Success) {
        unsigned char& bits = xkb->ctrls->per_key_repeat[keycode / 8];
        const auto bit = static_cast<unsigned char>(1u << (keycode % 8));
        was_on = (bits & bit) != 0;
        if (was_on != on) {
            bits = static_cast<unsigned char>(on ? (bits | bit) : (bits & ~bit));
            XkbSetControls(display, XkbPerKeyRepeatMask, xkb);
            XFlush(display);
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return was_on;
}

bool key_down(Display* display, KeyCode keycode) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

struct X11Shortcuts {
    std::weak_ptr<AppShared> app;
    // Main thread only.
    std::map<Key, Registration> registrations;
    std::uint64_t next_id = 1;
    // The shortcut keys that are down; one timer watches them all for the release.
    std::set<Key> held;
    std::set<KeyCode> repeat_paused; // held keys whose auto-repeat was on before the hold
    guint release_watch = 0;
    Display* display = nullptr;
    ::Window root = 0;
    unsigned int lock_masks[4] = {0, LockMask, 0, 0};
    unsigned int relevant = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data);
    static gboolean watch_release(gpointer data);
    [[nodiscard]] Status ensure_display();
    [[nodiscard]] Status grab(Key key);
    void ungrab(Key key);
    void pressed(Key key);
    // Ends the hold of `key`; true when it was held.
    bool end_hold(Key key);
    [[nodiscard]] bool holds_keycode(KeyCode keycode) const;
    void deliver(Key key, ShortcutState state);
    // Ungrabs and forgets the first registration that `matches`; false when none does.
    bool remove_if(const std::function<bool(const Registration&)>& matches);
    // remove_if on the main thread, from any thread; fails with `missing` when none matches.
    [[nodiscard]] Status remove(const std::function<bool(const Registration&)>& matches,
                                const std::string& missing);
};

bool X11Shortcuts::remove_if(const std::function<bool(const Registration&)>& matches) {
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        if (matches(it->second)) {
            ungrab(it->first);
            registrations.erase(it);
            return true;
        }
    }
    return false;
}

void X11Shortcuts::pressed(Key key) {
    held.insert(key);
    if (!repeat_paused.contains(key.keycode) && set_key_repeat(display, key.keycode, false)) {
        repeat_paused.insert(key.keycode);
    }
    if (release_watch == 0) {
        release_watch = g_timeout_add(RELEASE_POLL_MS, &X11Shortcuts::watch_release, this);
    }
}

bool X11Shortcuts::end_hold(Key key) {
    if (held.erase(key) == 0) {
        return false;
    }
    if (!holds_keycode(key.keycode) && repeat_paused.erase(key.keycode) != 0) {
        set_key_repeat(display, key.keycode, true);
    }
    if (held.empty() && release_watch != 0) {
        g_source_remove(release_watch);
        release_watch = 0;
    }
    return true;
}

bool X11Shortcuts::holds_keycode(KeyCode keycode) const {
    return std::any_of(held.begin(), held.end(),
                       [&](const Key& held_key) { return held_key.keycode == keycode; });
}

gboolean X11Shortcuts::watch_release(gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    std::vector<Key> released;
    for (const Key key : self->held) {
        if (!key_down(self->display, key.keycode)) {
            released.push_back(key);
        }
    }
    for (const Key key : released) {
        // A handler may have ended another hold already (by unregistering it).
        if (self->end_hold(key)) {
            self->deliver(key, ShortcutState::Released);
        }
    }
    // end_hold removed this timer once nothing is held.
    return self->release_watch != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void X11Shortcuts::deliver(Key key, ShortcutState state) {
    auto it = registrations.find(key);
    auto shared = app.lock();
    if (it == registrations.end() || !shared) {
        return;
    }
    // Copies: the handler may unregister itself (or others) while it runs.
    const Shortcut shortcut = it->second.shortcut;
    const ShortcutHandler handler = it->second.handler;
    if (handler) {
        handler(AppAccess::make(shared), shortcut, state);
    }
}

GdkFilterReturn X11Shortcuts::filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    auto* event = static_cast<XEvent*>(raw);
    if ((event->type != KeyPress && event->type != KeyRelease) ||
        event->xkey.window != self->root) {
        return GDK_FILTER_CONTINUE;
    }
    const Key key{KeyCode(event->xkey.keycode), event->xkey.state & self->relevant};
    if (event->type == KeyRelease) {
        // Ours only when the key went up before its press gave the keyboard back; the
        // watch reports every other release.
        for (const Key held_key : self->held) {
            if (held_key.keycode == key.keycode) {
                const Key released = held_key;
                self->end_hold(released);
                self->deliver(released, ShortcutState::Released);
                return GDK_FILTER_REMOVE;
            }
        }
        return GDK_FILTER_CONTINUE;
    }
    // A press on the root window comes from one of our grabs, which froze the keyboard,
    // also when the shortcut was unregistered meanwhile: give the keyboard back always.
    XUngrabKeyboard(self->display, event->xkey.time);
    XFlush(self->display);
    if (self->holds_keycode(key.keycode)) {
        // An auto-repeat of a key that is still held (detectable auto-repeat sends no
        // release before it), with whatever modifiers are down by now: the hold that
        // began with the first press goes on, and ends with the one release.
        return GDK_FILTER_REMOVE;
    }
    if (!self->registrations.contains(key)) {
        return GDK_FILTER_CONTINUE;
    }
    self->pressed(key);
    self->deliver(key, ShortcutState::Pressed);
    return GDK_FILTER_REMOVE;
}

Status X11Shortcuts::ensure_display() {
    if (display != nullptr) {
        return {};
    }
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) {
        return fail("Global shortcuts need an X11 display");
    }
    display = GDK_DISPLAY_XDISPLAY(gdk);
    root = DefaultRootWindow(display);
    // A held key's repeats come as presses only, without a fake release before each.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    const unsigned int num = num_lock_mask(display);
    lock_masks[2] = num;
    lock_masks[3] = num | LockMask;
    gdk_window_add_filter(nullptr, &X11Shortcuts::filter, this);
    return {};
}

Status X11Shortcuts::grab(Key key) {
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned int lock : lock_masks) {
        XGrabKey(display, key.keycode, key.mask | lock, root, False, GrabModeAsync, GrabModeSync);
    }
    XSync(display, False);
    const int error = gdk_x11_display_error_trap_pop(gdk);
    if (error != 0) {
        ungrab(key);
        if (error == BadAccess) {
            return fail("The shortcut is already registered by another application");
        }
        return fail(fmt::format("The X server refused the shortcut (error {})", error));
    }
    return {};
}

void X11Shortcuts::ungrab(Key key) {
    end_hold(key);
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned int lock : lock_masks) {
        XUngrabKey(display, key.keycode, key.mask | lock, root);
    }
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

class X11ShortcutBackend final : public GlobalShortcutBackend {
public:
    explicit X11ShortcutBackend(std::weak_ptr<AppShared> app)
        : m_impl(std::make_unique<X11Shortcuts>()) {
        m_impl->app = std::move(app);
    }
    ~X11ShortcutBackend() override;
    [[nodiscard]] Result<ShortcutRegistration> register_shortcut(const Shortcut& shortcut,
                                                                 ShortcutHandler handler) override;
    [[nodiscard]] Status unregister(const Shortcut& shortcut) override;
    [[nodiscard]] Status unregister(ShortcutRegistration registration) override;
    bool is_registered(const Shortcut& shortcut) override;

private:
    std::unique_ptr<X11Shortcuts> m_impl;
};

X11ShortcutBackend::~X11ShortcutBackend() {
    if (m_impl->release_watch != 0) {
        g_source_remove(m_impl->release_watch);
    }
    if (m_impl->display != nullptr) {
        gdk_window_remove_filter(nullptr, &X11Shortcuts::filter, m_impl.get());
    }
}

Result<ShortcutRegistration> X11ShortcutBackend::register_shortcut(const Shortcut& shortcut,
                                                                   ShortcutHandler handler) {
    auto app = m_impl->app.lock();
    if (!app) {
        return fail("the application has ended");
    }
    return AppAccess::make(app).post_and_wait([&]() -> Result<ShortcutRegistration> {
        if (Status ready = m_impl->ensure_display(); !ready) {
            return std::unexpected(ready.error());
        }
        const KeyCode keycode = XKeysymToKeycode(m_impl->display, KeySym(shortcut.keysym));
        if (keycode == 0) {
            return fail(fmt::format("The key of {} is not on this keyboard", shortcut.text()));
        }
        // Looked up at each registration: the layout (and with it the third level's
        // modifier) may have changed since the last.
        const unsigned int altgr = modifier_mask_of(m_impl->display, XK_ISO_Level3_Shift);
        if ((shortcut.modifiers & MOD_ALTGR) != 0) {
            if (altgr == 0 || (altgr & (m_impl->lock_masks[3] | ControlMask | ShiftMask | Mod1Mask |
                                        Mod4Mask)) != 0) {
                return fail(fmt::format("The keyboard has no AltGr for {}", shortcut.text()));
            }
            m_impl->relevant |= altgr;
        }
        const Key key{keycode, x_modifiers(shortcut.modifiers, altgr)};
        if (m_impl->registrations.contains(key)) {
            return fail(fmt::format("{} is already registered", shortcut.text()));
        }
        if (Status grabbed = m_impl->grab(key); !grabbed) {
            return std::unexpected(grabbed.error());
        }
        const ShortcutRegistration id{m_impl->next_id++};
        m_impl->registrations.emplace(key, Registration{shortcut, std::move(handler), id});
        return id;
    });
}

Status X11Shortcuts::remove(const std::function<bool(const Registration&)>& matches,
                            const std::string& missing) {
    auto shared = app.lock();
    if (!shared) {
        return fail("the application has ended");
    }
    return AppAccess::make(shared).post_and_wait([&]() -> Status {
        if (remove_if(matches)) {
            return {};
        }
        return fail(missing);
    });
}

Status X11ShortcutBackend::unregister(const Shortcut& shortcut) {
    return m_impl->remove([&](const Registration& r) { return r.shortcut == shortcut; },
                          fmt::format("{} is not registered", shortcut.text()));
}

Status X11ShortcutBackend::unregister(ShortcutRegistration registration) {
    return m_impl->remove([&](const Registration& r) { return r.id == registration; },
                          "the shortcut registration is gone");
}

bool X11ShortcutBackend::is_registered(const Shortcut& shortcut) {
    auto app = m_impl->app.lock();
    if (!app) {
        return false;
    }
    return AppAccess::make(app).post_and_wait([&]() -> bool {
        for (const auto& [key, registration] : m_impl->registrations) {
            if (registration.shortcut == shortcut) {
                return true;
            }
        }
        return false;
    });
}

} // namespace

std::unique_ptr<GlobalShortcutBackend> x11_global_shortcut_backend(std::weak_ptr<AppShared> app) {
    return std::make_unique<X11ShortcutBackend>(std::move(app));
}

} // namespace quorvel::shell
