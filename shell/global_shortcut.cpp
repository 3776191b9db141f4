// The global-shortcut facility: one backend, chosen when the application is built.
#include "shell/global_shortcut.h"
#include "shell/internal.h"

namespace quorvel::shell {

void deliver_on_main(const std::weak_ptr<AppShared>& app, std::shared_ptr<HeldShortcut> shortcut,
                     bool pressed) {
    post_to_main([app, shortcut = std::move(shortcut), pressed] {
        auto shared = app.lock();
        if (!shared || shortcut->held == pressed) {
            return;
        }
        shortcut->held = pressed;
        if (shortcut->handler) {
            shortcut->handler(AppAccess::make(shared), shortcut->shortcut,
                              pressed ? ShortcutState::Pressed : ShortcutState::Released);
        }
    });
}

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<GlobalShortcutBackend> backend)
    : m_backend(std::move(backend)) {}

GlobalShortcuts::~GlobalShortcuts() = default;

Result<ShortcutRegistration> GlobalShortcuts::register_shortcut(const Shortcut& shortcut,
                                                                ShortcutHandler handler) {
    return m_backend->register_shortcut(shortcut, std::move(handler));
}

Status GlobalShortcuts::unregister(const Shortcut& shortcut) {
    return m_backend->unregister(shortcut);
}

Status GlobalShortcuts::unregister(ShortcutRegistration registration) {
    return m_backend->unregister(registration);
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) {
    return m_backend->is_registered(shortcut);
}

void GlobalShortcuts::remove_all() {
    m_backend->remove_all();
}

} // namespace quorvel::shell
