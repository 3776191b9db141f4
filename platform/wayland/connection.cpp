#include "platform/wayland/connection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

namespace quorvel::platform::wayland {

struct RegistryListener {
    static void global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<Connection*>(data);
        self->m_globals.push_back(Global{name, interface, version});
    }
    static void global_remove(void* data, wl_registry*, std::uint32_t name) {
        auto* self = static_cast<Connection*>(data);
        std::erase_if(self->m_globals, [name](const Global& g) { return g.name == name; });
    }
};

namespace {

const wl_registry_listener REGISTRY_LISTENER = {&RegistryListener::global,
                                                &RegistryListener::global_remove};

struct SyncWait {
    std::promise<void> done;
};

// `data` is a shared_ptr of the wait's own, so an answer after the waiter gave up is safe.
void sync_done(void* data, wl_callback* callback, std::uint32_t) {
    auto* wait = static_cast<std::shared_ptr<SyncWait>*>(data);
    (*wait)->done.set_value();
    delete wait;
    wl_callback_destroy(callback);
}

const wl_callback_listener SYNC_LISTENER = {&sync_done};

} // namespace

Connection::Connection(wl_display* display, int wake)
    : m_display(display)
    , m_wake(wake) {}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& name) {
    wl_display* display = wl_display_connect(name.empty() ? nullptr : name.c_str());
    if (display == nullptr) {
        return fail("Failed to connect to the Wayland compositor", std::strerror(errno));
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::unique_ptr<Connection> connection(new Connection(display, wake));
    if (wake < 0) {
        return fail("Failed to create an eventfd", std::strerror(errno));
    }
    connection->m_registry = wl_display_get_registry(display);
    wl_registry_add_listener(connection->m_registry, &REGISTRY_LISTENER, connection.get());
    if (wl_display_roundtrip(display) < 0) {
        return fail("The Wayland compositor closed the connection");
    }
    return connection;
}

void Connection::stop_dispatch() {
    m_stop = true;
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

Connection::~Connection() {
    stop_dispatch();
    if (m_registry != nullptr) {
        wl_registry_destroy(m_registry);
    }
    wl_display_disconnect(m_display);
    if (m_wake >= 0) {
        close(m_wake);
    }
}

std::optional<Global> Connection::find(std::string_view interface) const {
    for (const Global& g : m_globals) {
        if (g.interface == interface) {
            return g;
        }
    }
    return std::nullopt;
}

void* Connection::bind(const wl_interface& interface, std::uint32_t max_version,
                       std::uint32_t min_version) const {
    const auto global = find(interface.name);
    if (!global || global->version < min_version) {
        return nullptr;
    }
    const std::uint32_t version =
        std::min({global->version, max_version, static_cast<std::uint32_t>(interface.version)});
    return wl_registry_bind(m_registry, global->name, &interface, version);
}

Status Connection::start_dispatch() {
    if (m_thread.joinable()) {
        return {};
    }
    if (!flush()) {
        return fail("The Wayland compositor closed the connection");
    }
    m_thread = std::thread([this] { run_dispatch(); });
    return {};
}

void Connection::dispatch_pending() {
    std::lock_guard lock(m_dispatch_mutex);
    if (wl_display_dispatch_pending(m_display) < 0) {
        m_alive = false;
    }
}

bool Connection::flush() {
    while (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN) {
            m_alive = false;
            return false;
        }
        pollfd out{wl_display_get_fd(m_display), POLLOUT, 0};
        if (poll(&out, 1, 1000) <= 0) {
            return false;
        }
    }
    return true;
}

void Connection::run_dispatch() {
    const int fd = wl_display_get_fd(m_display);
    while (!m_stop.load() && m_alive.load()) {
        while (wl_display_prepare_read(m_display) != 0) {
            dispatch_pending();
        }
        flush();
        std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{m_wake, POLLIN, 0}};
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(m_display);
            m_alive = false;
            break;
        }
        if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            if (wl_display_read_events(m_display) < 0) {
                m_alive = false;
                break;
            }
        } else {
            wl_display_cancel_read(m_display);
        }
        dispatch_pending();
    }
}

Status Connection::sync(std::chrono::milliseconds limit) {
    if (!m_alive.load()) {
        return fail("The Wayland compositor closed the connection");
    }
    auto wait = std::make_shared<SyncWait>();
    auto done = wait->done.get_future();
    {
        std::lock_guard lock(m_dispatch_mutex);
        wl_callback* callback = wl_display_sync(m_display);
        wl_callback_add_listener(callback, &SYNC_LISTENER, new std::shared_ptr<SyncWait>(wait));
    }
    if (!flush()) {
        return fail("The Wayland compositor closed the connection");
    }
    if (!m_thread.joinable()) {
        // No dispatch thread yet: this thread reads the answer itself.
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            if (wl_display_dispatch(m_display) < 0) {
                m_alive = false;
                break;
            }
        }
    }
    if (done.wait_for(limit) == std::future_status::ready) {
        return {};
    }
    return fail(m_alive.load() ? "The Wayland compositor did not answer"
                               : "The Wayland compositor closed the connection");
}

Status Connection::roundtrip() {
    if (wl_display_roundtrip(m_display) < 0) {
        m_alive = false;
        return fail("The Wayland compositor closed the connection");
    }
    return {};
}

Status Connection::dispatch_arrived() {
    if (wl_display_prepare_read(m_display) == 0) {
        flush();
        // libwayland reads without waiting: an empty socket is no error.
        if (wl_display_read_events(m_display) < 0) {
            m_alive = false;
        }
    }
    if (wl_display_dispatch_pending(m_display) < 0) {
        m_alive = false;
    }
    if (!m_alive.load()) {
        return fail("The Wayland compositor closed the connection");
    }
    return {};
}

int memory_file(std::string_view name, std::string_view bytes) {
    const int fd = memfd_create(std::string(name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

} // namespace quorvel::platform::wayland
