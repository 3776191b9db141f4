#include "src/dictation/dictation_shortcuts.h"

#include "platform/log/log.h"
#include "src/data/log_targets.h"

#include <utility>

namespace quorvel {

std::atomic<uint64_t> LAST_SHORTCUT_PRESS_MS{0};

namespace {
constexpr auto& TARGET = DICTATION_LOG_TARGET;
}

std::shared_ptr<DictationShortcuts> DictationShortcuts::create(GlobalShortcutPorts ports,
                                                               std::shared_ptr<DictationFlow> flow,
                                                               DictationShortcutOptions options) {
    return std::shared_ptr<DictationShortcuts>(
        new DictationShortcuts(std::move(ports), std::move(flow), options));
}

DictationShortcuts::DictationShortcuts(GlobalShortcutPorts ports,
                                       std::shared_ptr<DictationFlow> flow,
                                       DictationShortcutOptions options)
    : m_ports(std::move(ports))
    , m_flow(std::move(flow))
    , m_options(options) {}

void DictationShortcuts::register_dictation_shortcut(const AppSettings& settings) {
    if (settings.shortcut.empty()) {
        return;
    }
    if (Status parsed = m_ports.parse(settings.shortcut); !parsed) {
        log::error(TARGET, "Invalid shortcut '{}': {}", settings.shortcut, parsed.error().text());
        return;
    }
    std::weak_ptr<DictationShortcuts> weak = weak_from_this();
    // A shortcut another program holds is refused (the facility logs it); the push-to-talk
    // key still works.
    (void)m_ports.register_shortcut(settings.shortcut, [weak](bool pressed) {
        if (auto self = weak.lock()) {
            self->on_dictation_shortcut(pressed);
        }
    });
}

void DictationShortcuts::change_dictation_shortcut(const std::string& old_shortcut,
                                                   const AppSettings& settings) {
    if (!old_shortcut.empty() && m_ports.parse(old_shortcut)) {
        // One that was never ours (refused at registration) has nothing to remove.
        (void)m_ports.unregister_shortcut(old_shortcut);
        log::info(TARGET, "Unregistered old shortcut: {}", old_shortcut);
    }
    register_dictation_shortcut(settings);
    log::info(TARGET, "Registered new shortcut: {}", settings.shortcut);
}

void DictationShortcuts::on_dictation_shortcut(bool pressed) {
    if (!pressed) {
        m_flow->accept_release("Shortcut released: stop recording", ReleaseSource::Shortcut);
        return;
    }
    const uint64_t now = m_ports.now_ms();
    // Unsigned: a clock set back gives a huge difference, so the press passes.
    if (now - LAST_SHORTCUT_PRESS_MS.load() < static_cast<uint64_t>(m_options.debounce.count())) {
        return;
    }
    // Stored before the press is accepted, so a refused press still counts for the debounce.
    LAST_SHORTCUT_PRESS_MS.store(now);
    m_flow->accept_press("Shortcut pressed: start recording");
}

void DictationShortcuts::on_escape_shortcut(bool pressed) {
    if (!pressed) {
        return;
    }
    log::info(TARGET, "Escape triggered");
    m_flow->spawn([flow = m_flow] { flow->cancel_recording(); });
}

void DictationShortcuts::register_escape_shortcut() {
    std::weak_ptr<DictationShortcuts> weak = weak_from_this();
    std::vector<ShortcutId> made;
    for (const char* text : ESCAPE_SHORTCUT_VARIANTS) {
        auto registered = m_ports.register_shortcut(text, [weak](bool pressed) {
            if (auto self = weak.lock()) {
                self->on_escape_shortcut(pressed);
            }
        });
        if (registered) {
            made.push_back(*registered);
            continue;
        }
        // Not silent: while the push-to-talk key is held, this is the Escape the user
        // presses, and it now goes to the combination's holder instead of cancelling.
        log::warn(TARGET, "{} cannot cancel a recording: {}", text, registered.error().text());
    }
    std::lock_guard lock(m_escape_mutex);
    m_escape_registrations.insert(m_escape_registrations.end(), made.begin(), made.end());
}

void DictationShortcuts::unregister_escape_shortcut() {
    std::vector<ShortcutId> made;
    {
        std::lock_guard lock(m_escape_mutex);
        made.swap(m_escape_registrations);
    }
    // By id: a variant that is the user's own shortcut (or another's) is not ours to remove.
    for (const ShortcutId id : made) {
        // A grab the display already dropped has nothing left to remove.
        (void)m_ports.unregister_registration(id);
    }
}

} // namespace quorvel
