// Global shortcuts on sway: sway grants no client a grab, but its own key bindings, added at
// run time over the IPC socket, see a combination go down and up; a binding runs
// `nop <marker> <id>:down|up` and the binding events of a subscription name it. The events
// are read on a thread of the backend and handed to the handlers on the main thread.
#include "platform/sway_ipc/binding_set.h"
#include "platform/sway_ipc/sway_ipc.h"
#include "shell/internal.h"
#include "shell/shortcut_table.h"
#include "shell/sway_shortcut_names.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quorvel::shell {

namespace {

using platform::sway::BindingSet;
using platform::sway::IpcSocket;
using platform::sway::KeyBinding;

struct Registration : HeldShortcut {
    KeyBinding press;
    KeyBinding release;
};

std::filesystem::path default_record_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime != '\0' ? std::filesystem::path(runtime)
                                                  : std::filesystem::temp_directory_path();
}

class SwayShortcutBackend final : public TableShortcutBackend<Registration> {
public:
    SwayShortcutBackend(std::weak_ptr<AppShared> app, SwayShortcutOptions options)
        : m_app(std::move(app))
        , m_options(std::move(options))
        , m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (m_options.socket.empty()) {
            m_options.socket = platform::sway::socket_from_environment().value_or("");
        }
        if (m_options.record_folder.empty()) {
            m_options.record_folder = default_record_folder();
        }
    }

    ~SwayShortcutBackend() override {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(m_wake, &one, sizeof one);
            m_thread.join();
        }
        std::lock_guard lock(m_mutex);
        if (m_bindings) {
            m_bindings->remove_all();
        }
        if (m_wake >= 0) {
            close(m_wake);
        }
    }

    [[nodiscard]] Result<ShortcutRegistration> register_shortcut(const Shortcut& shortcut,
                                                                 ShortcutHandler handler) override {
        auto combo = sway_combo(shortcut);
        if (!combo) {
            return std::unexpected(combo.error());
        }
        std::lock_guard lock(m_mutex);
        if (Status ready = connect(); !ready) {
            return std::unexpected(ready.error());
        }
        if (Status free = m_table.check_free(shortcut); !free) {
            return std::unexpected(free.error());
        }
        const std::uint64_t id = m_table.next_id();
        auto registration = std::make_shared<Registration>();
        registration->shortcut = shortcut;
        registration->handler = std::move(handler);
        registration->press = KeyBinding{*combo, false, false, fmt::format("{}:down", id)};
        registration->release = KeyBinding{*combo, false, true, fmt::format("{}:up", id)};
        if (Status bound = m_bindings->add(registration->press); !bound) {
            return std::unexpected(bound.error());
        }
        if (Status bound = m_bindings->add(registration->release); !bound) {
            // The press binding goes with the refused one; the refusal is what is told.
            (void)m_bindings->remove(registration->press);
            return std::unexpected(bound.error());
        }
        return m_table.add(std::move(registration));
    }

    void remove_all() override {
        std::lock_guard lock(m_mutex);
        if (m_bindings) {
            m_bindings->remove_all();
        }
        m_table.clear();
    }

private:
    // Under m_mutex: the command socket, the leftovers of a crashed run gone, and the
    // thread that reads the events.
    [[nodiscard]] Status connect() {
        if (m_bindings) {
            return {};
        }
        if (m_options.socket.empty()) {
            return fail("Global shortcuts need sway's IPC socket (SWAYSOCK)");
        }
        auto bindings =
            BindingSet::open(m_options.socket, m_options.marker,
                             m_options.record_folder / (m_options.marker + ".sway-bindings"));
        if (!bindings) {
            return std::unexpected(bindings.error());
        }
        auto events = IpcSocket::connect(m_options.socket);
        if (!events) {
            return std::unexpected(events.error());
        }
        if (Status subscribed = events->subscribe(nlohmann::json::array({"binding"}));
            !subscribed) {
            return subscribed;
        }
        m_bindings = std::move(*bindings);
        m_bindings->remove_leftovers();
        m_thread =
            std::thread([this, socket = std::move(*events)]() mutable { read_events(socket); });
        return {};
    }

    void unbind(const Registration& registration) override {
        // One sway will not unbind is not bound any more.
        (void)m_bindings->remove(registration.press);
        (void)m_bindings->remove(registration.release);
    }

    void read_events(IpcSocket& socket) {
        for (;;) {
            std::array<pollfd, 2> fds{pollfd{socket.fd(), POLLIN, 0}, pollfd{m_wake, POLLIN, 0}};
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            auto message = socket.receive();
            if (!message) {
                return;
            }
            if (message->type == platform::sway::BINDING_EVENT) {
                const auto event = nlohmann::json::parse(message->payload, nullptr, false);
                if (auto tag = platform::sway::binding_tag(event, m_options.marker)) {
                    post_event(*tag);
                }
            }
        }
    }

    // "<id>:down" or "<id>:up", delivered on the main thread.
    void post_event(const std::string& tag) {
        const auto colon = tag.find(':');
        std::uint64_t id = 0;
        if (colon == std::string::npos ||
            std::from_chars(tag.data(), tag.data() + colon, id).ec != std::errc()) {
            return;
        }
        const bool pressed = tag.substr(colon + 1) == "down";
        std::shared_ptr<Registration> registration;
        {
            std::lock_guard lock(m_mutex);
            registration = m_table.find(id);
        }
        if (!registration) {
            return; // a binding a crashed run left, or one just removed
        }
        deliver_on_main(m_app, std::move(registration), pressed);
    }

    const std::weak_ptr<AppShared> m_app;
    SwayShortcutOptions m_options;
    const int m_wake; // eventfd that ends the event thread

    std::unique_ptr<BindingSet> m_bindings; // guarded by m_mutex
    std::thread m_thread;                   // started under m_mutex, joined at destruction
};

} // namespace

GlobalShortcutBackendFactory sway_global_shortcut_backend(SwayShortcutOptions options) {
    return [options](std::weak_ptr<AppShared> app) -> std::unique_ptr<GlobalShortcutBackend> {
        return std::make_unique<SwayShortcutBackend>(std::move(app), options);
    };
}

} // namespace quorvel::shell
