// Global shortcuts on KWin: KWin grants no client a grab, but kglobalaccel, which runs inside
// kwin_wayland, binds a key combination to an action of ours and signals its presses and
// releases (platform/kglobalaccel). Each shortcut is one action, named by its text, in a
// component of the backend's own. The signals arrive on a thread of the backend, which runs
// the client's main context, and are handed to the handlers on the main thread.
#include "platform/keys/shared_seat.h"
#include "platform/kglobalaccel/kglobalaccel.h"
#include "shell/internal.h"
#include "shell/kwin_shortcut_keys.h"
#include "shell/shortcut_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace quorvel::shell {

namespace {

using platform::kglobalaccel::ActionId;
using platform::kglobalaccel::Client;
using platform::kglobalaccel::ShortcutEvent;

struct Registration : HeldShortcut {
    std::string action;
};

struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

class KwinShortcutBackend final : public TableShortcutBackend<Registration> {
public:
    KwinShortcutBackend(std::weak_ptr<AppShared> app, KwinShortcutOptions options)
        : m_app(std::move(app))
        , m_options(std::move(options)) {}

    ~KwinShortcutBackend() override {
        if (m_thread.joinable()) {
            m_stop.store(true);
            g_main_context_wakeup(m_context.get());
            m_thread.join();
        }
        remove_all();
        // The client goes before its context, and once nothing iterates that.
        std::lock_guard lock(m_mutex);
        m_client.reset();
    }

    [[nodiscard]] Result<ShortcutRegistration> register_shortcut(const Shortcut& shortcut,
                                                                 ShortcutHandler handler) override {
        auto code = kwin_key_code(shortcut);
        if (!code) {
            return std::unexpected(code.error());
        }
        std::lock_guard lock(m_mutex);
        if (Status ready = connect(); !ready) {
            return std::unexpected(ready.error());
        }
        if (Status free = m_table.check_free(shortcut); !free) {
            return std::unexpected(free.error());
        }
        const ActionId action = action_id(shortcut.text());
        if (Status made = m_client->register_action(action); !made) {
            return std::unexpected(made.error());
        }
        auto held = m_client->set_shortcut(action, {*code});
        if (!held || std::ranges::find(*held, *code) == held->end()) {
            // The action would sit in the user's shortcut settings with no key: it goes.
            (void)m_client->unregister(m_options.component, action.action);
            if (!held) {
                return std::unexpected(held.error());
            }
            return fail("The shortcut is already registered by another application");
        }
        auto registration = std::make_shared<Registration>();
        registration->shortcut = shortcut;
        registration->handler = std::move(handler);
        registration->action = action.action;
        return m_table.add(std::move(registration));
    }

    void remove_all() override {
        std::lock_guard lock(m_mutex);
        while (auto id = m_table.any_id()) {
            remove(*id);
        }
    }

private:
    [[nodiscard]] ActionId action_id(const std::string& action) const {
        return {m_options.component, action, m_options.component_label, action};
    }

    // Under m_mutex: the client, its signals, and the leftovers of a crashed run gone.
    [[nodiscard]] Status connect() {
        if (m_client) {
            return {};
        }
        m_context.reset(g_main_context_new());
        // The client's signals come in m_context, which nothing iterates yet.
        g_main_context_push_thread_default(m_context.get());
        auto client = Client::connect(m_options.bus_address);
        Status subscribed =
            client ? (*client)->subscribe(m_options.component,
                                          [this](const std::string& action, ShortcutEvent event) {
                                              on_signal(action, event);
                                          })
                   : Status(std::unexpected(client.error()));
        g_main_context_pop_thread_default(m_context.get());
        if (!subscribed) {
            return subscribed;
        }
        m_client = std::move(*client);
        remove_leftovers();
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                g_main_context_iteration(m_context.get(), TRUE);
            }
        });
        return {};
    }

    // Under m_mutex: a run that ended without remove_all (a crash) left its actions, which
    // still hold their keys; none of them is this run's.
    void remove_leftovers() {
        auto names = m_client->action_names(m_options.component);
        for (const std::string& name : names.value_or(std::vector<std::string>{})) {
            // One that is gone already needs no removing.
            (void)m_client->unregister(m_options.component, name);
        }
    }

    void unbind(const Registration& registration) override {
        // The service forgetting it first (a restarted KWin) leaves nothing to remove.
        (void)m_client->unregister(m_options.component, registration.action);
    }

    // The signal thread.
    void on_signal(const std::string& action, ShortcutEvent event) {
        std::shared_ptr<Registration> registration;
        {
            std::lock_guard lock(m_mutex);
            registration = m_table.find_if(
                [&](const Registration& candidate) { return candidate.action == action; });
        }
        if (registration) {
            if (m_options.seat) {
                m_options.seat->set_shortcut_held(event == ShortcutEvent::Pressed);
            }
            deliver_on_main(m_app, std::move(registration), event == ShortcutEvent::Pressed);
        }
    }

    const std::weak_ptr<AppShared> m_app;
    const KwinShortcutOptions m_options;

    std::unique_ptr<GMainContext, ContextUnref> m_context; // set under m_mutex, then fixed
    std::unique_ptr<Client> m_client;                      // guarded by m_mutex
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // started under m_mutex, joined at destruction
};

} // namespace

GlobalShortcutBackendFactory kwin_global_shortcut_backend(KwinShortcutOptions options) {
    return [options](std::weak_ptr<AppShared> app) -> std::unique_ptr<GlobalShortcutBackend> {
        return std::make_unique<KwinShortcutBackend>(std::move(app), options);
    };
}

} // namespace quorvel::shell
