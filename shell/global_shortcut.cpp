// The global-shortcut facility: one backend, chosen when the application is built.
#include "shell/global_shortcut.h"

namespace quorvel::shell {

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
