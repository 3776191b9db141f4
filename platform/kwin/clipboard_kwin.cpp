#include "platform/kwin/clipboard_kwin.h"
#include "platform/kwin/wayland_connection.h"

#include "wlr-data-control-client.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <wayland-client.h>

namespace quorvel::platform::kwin {
namespace {

// What GTK, Qt and X11 clients (through Xwayland) ask for.
constexpr std::array<const char*, 5> TEXT_TYPES = {"text/plain;charset=utf-8", "UTF8_STRING",
                                                   "text/plain", "TEXT", "STRING"};

class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd) {}
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

void write_all(int fd, const std::string& text) {
    // The reader may have set O_NONBLOCK on its end; ours blocks until it has read.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

class WlrClipboard final : public DataControlClipboard {
public:
    explicit WlrClipboard(std::unique_ptr<WaylandConnection> connection)
        : m_connection(std::move(connection))
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~WlrClipboard() override {
        m_stop = true;
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake.get(), &one, sizeof one);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        std::lock_guard lock(m_mutex);
        if (m_source != nullptr) {
            zwlr_data_control_source_v1_destroy(m_source);
        }
        for (auto* offer : m_offers) {
            zwlr_data_control_offer_v1_destroy(offer);
        }
        if (m_device != nullptr) {
            zwlr_data_control_device_v1_destroy(m_device);
        }
        if (m_manager != nullptr) {
            zwlr_data_control_manager_v1_destroy(m_manager);
        }
        if (m_seat != nullptr) {
            wl_seat_destroy(m_seat);
        }
        wl_display_flush(m_connection->display());
    }

    Status start() {
        m_manager = static_cast<zwlr_data_control_manager_v1*>(
            m_connection->bind(&zwlr_data_control_manager_v1_interface, 1, 2));
        m_seat = static_cast<wl_seat*>(m_connection->bind(&wl_seat_interface, 1, 1));
        if (m_manager == nullptr || m_seat == nullptr) {
            return fail("The compositor offers no data-control clipboard");
        }
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
        zwlr_data_control_device_v1_add_listener(m_device, &DEVICE_LISTENER, this);
        // The current selection arrives with the device.
        if (wl_display_roundtrip(m_connection->display()) < 0) {
            return fail("The Wayland compositor closed the connection");
        }
        m_thread = std::thread([this] { dispatch(); });
        return {};
    }

    Status set_text(std::string text) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_source != nullptr) {
                zwlr_data_control_source_v1_destroy(m_source);
            }
            m_text = std::move(text);
            m_source = zwlr_data_control_manager_v1_create_data_source(m_manager);
            zwlr_data_control_source_v1_add_listener(m_source, &SOURCE_LISTENER, this);
            for (const char* type : TEXT_TYPES) {
                zwlr_data_control_source_v1_offer(m_source, type);
            }
            zwlr_data_control_device_v1_set_selection(m_device, m_source);
        }
        return sync();
    }

    std::uint64_t reads() const override { return m_reads.load(); }

    bool wait_read(std::uint64_t seen, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_mutex);
        return m_read_cv.wait_for(lock, timeout, [&] { return m_reads.load() > seen; });
    }

    Result<std::optional<std::string>> text(std::chrono::milliseconds timeout) override {
        if (Status synced = sync(); !synced) {
            return std::unexpected(synced.error());
        }
        int fds[2];
        {
            std::lock_guard lock(m_mutex);
            if (m_selection == nullptr) {
                return std::nullopt;
            }
            const auto types = m_offer_types.find(m_selection);
            const char* chosen = nullptr;
            for (const char* type : TEXT_TYPES) {
                if (types != m_offer_types.end() && types->second.contains(type)) {
                    chosen = type;
                    break;
                }
            }
            if (chosen == nullptr) {
                return std::nullopt;
            }
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                return fail("Cannot read the clipboard", std::strerror(errno));
            }
            zwlr_data_control_offer_v1_receive(m_selection, chosen, fds[1]);
        }
        ::close(fds[1]);
        wl_display_flush(m_connection->display());
        return read_until_end(Fd(fds[0]), timeout);
    }

private:
    // Returns once the compositor has handled every request sent so far.
    Status sync() {
        std::unique_lock lock(m_mutex);
        const std::uint64_t target = ++m_sync_sent;
        wl_callback* callback = wl_display_sync(m_connection->display());
        wl_callback_add_listener(callback, &SYNC_LISTENER, this);
        m_sync_targets[callback] = target;
        lock.unlock();
        wake();
        lock.lock();
        if (!m_sync_cv.wait_for(lock, std::chrono::seconds(5),
                                [&] { return m_sync_done >= target || m_broken; })) {
            return fail("The Wayland compositor did not answer");
        }
        if (m_broken) {
            return fail("The Wayland compositor closed the connection");
        }
        return {};
    }

    static Result<std::optional<std::string>> read_until_end(Fd fd,
                                                             std::chrono::milliseconds timeout) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::array<char, 4096> buffer{};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{fd.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) == 0) {
                return fail("The clipboard's owner did not send its text in time");
            }
            const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return fail("Cannot read the clipboard", std::strerror(errno));
            }
            if (n == 0) {
                return text;
            }
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake.get(), &one, sizeof one);
    }

    void dispatch() {
        wl_display* display = m_connection->display();
        while (!m_stop) {
            while (wl_display_prepare_read(display) != 0) {
                wl_display_dispatch_pending(display);
            }
            wl_display_flush(display);
            std::array<pollfd, 2> fds{pollfd{wl_display_get_fd(display), POLLIN, 0},
                                      pollfd{m_wake.get(), POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                wl_display_cancel_read(display);
                break;
            }
            if (fds[0].revents & POLLIN) {
                if (wl_display_read_events(display) < 0) {
                    break;
                }
            } else {
                wl_display_cancel_read(display);
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t value = 0;
                [[maybe_unused]] auto n = ::read(m_wake.get(), &value, sizeof value);
            }
            if (wl_display_dispatch_pending(display) < 0 ||
                (fds[0].revents & (POLLERR | POLLHUP))) {
                break;
            }
        }
        std::lock_guard lock(m_mutex);
        if (!m_stop) {
            m_broken = true;
        }
        m_sync_cv.notify_all();
    }

    // ---- events, on the dispatch thread ----------------------------------------------
    static const zwlr_data_control_device_v1_listener DEVICE_LISTENER;
    static const zwlr_data_control_offer_v1_listener OFFER_LISTENER;
    static const zwlr_data_control_source_v1_listener SOURCE_LISTENER;
    static const wl_callback_listener SYNC_LISTENER;

    void on_offer(zwlr_data_control_offer_v1* offer) {
        std::lock_guard lock(m_mutex);
        m_offers.insert(offer);
        zwlr_data_control_offer_v1_add_listener(offer, &OFFER_LISTENER, this);
    }
    void on_selection(zwlr_data_control_offer_v1* offer) {
        std::lock_guard lock(m_mutex);
        if (m_selection != nullptr && m_selection != offer) {
            m_offers.erase(m_selection);
            m_offer_types.erase(m_selection);
            zwlr_data_control_offer_v1_destroy(m_selection);
        }
        m_selection = offer;
    }
    void on_send(zwlr_data_control_source_v1* source, int fd) {
        Fd owned(fd);
        std::string text;
        {
            std::lock_guard lock(m_mutex);
            if (source != m_source) {
                return;
            }
            text = m_text;
        }
        write_all(owned.get(), text);
        std::lock_guard lock(m_mutex);
        ++m_reads;
        m_read_cv.notify_all();
    }
    void on_cancelled(zwlr_data_control_source_v1* source) {
        std::lock_guard lock(m_mutex);
        if (source == m_source) {
            m_source = nullptr;
        }
        zwlr_data_control_source_v1_destroy(source);
    }

    std::unique_ptr<WaylandConnection> m_connection;
    Fd m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    // Bound in start(), before the dispatch thread runs; destroyed after it ends.
    zwlr_data_control_manager_v1* m_manager = nullptr;
    wl_seat* m_seat = nullptr;
    zwlr_data_control_device_v1* m_device = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_read_cv;
    std::condition_variable m_sync_cv;
    zwlr_data_control_source_v1* m_source = nullptr;   // guarded by m_mutex
    std::string m_text;                                // guarded by m_mutex
    std::atomic<std::uint64_t> m_reads{0};             // written under m_mutex
    zwlr_data_control_offer_v1* m_selection = nullptr; // guarded by m_mutex
    std::set<zwlr_data_control_offer_v1*> m_offers;    // guarded by m_mutex
    std::map<zwlr_data_control_offer_v1*, std::set<std::string>> m_offer_types; // m_mutex
    std::map<wl_callback*, std::uint64_t> m_sync_targets; // guarded by m_mutex
    std::uint64_t m_sync_sent = 0;                        // guarded by m_mutex
    std::uint64_t m_sync_done = 0;                        // guarded by m_mutex
    bool m_broken = false;                                // guarded by m_mutex
};

const zwlr_data_control_device_v1_listener WlrClipboard::DEVICE_LISTENER = {
    .data_offer =
        [](void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            static_cast<WlrClipboard*>(self)->on_offer(offer);
        },
    .selection =
        [](void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            static_cast<WlrClipboard*>(self)->on_selection(offer);
        },
    .finished = [](void*, zwlr_data_control_device_v1*) {},
    .primary_selection =
        [](void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            // Only the clipboard matters to us; a primary-selection offer is dropped at once.
            if (offer != nullptr) {
                auto* clipboard = static_cast<WlrClipboard*>(self);
                std::lock_guard lock(clipboard->m_mutex);
                clipboard->m_offers.erase(offer);
                clipboard->m_offer_types.erase(offer);
                zwlr_data_control_offer_v1_destroy(offer);
            }
        },
};

const zwlr_data_control_offer_v1_listener WlrClipboard::OFFER_LISTENER = {
    .offer =
        [](void* self, zwlr_data_control_offer_v1* offer, const char* type) {
            auto* clipboard = static_cast<WlrClipboard*>(self);
            std::lock_guard lock(clipboard->m_mutex);
            clipboard->m_offer_types[offer].insert(type);
        },
};

const zwlr_data_control_source_v1_listener WlrClipboard::SOURCE_LISTENER = {
    .send = [](void* self, zwlr_data_control_source_v1* source, const char*,
               int fd) { static_cast<WlrClipboard*>(self)->on_send(source, fd); },
    .cancelled =
        [](void* self, zwlr_data_control_source_v1* source) {
            static_cast<WlrClipboard*>(self)->on_cancelled(source);
        },
};

const wl_callback_listener WlrClipboard::SYNC_LISTENER = {
    .done =
        [](void* self, wl_callback* callback, std::uint32_t) {
            auto* clipboard = static_cast<WlrClipboard*>(self);
            std::lock_guard lock(clipboard->m_mutex);
            const auto it = clipboard->m_sync_targets.find(callback);
            if (it != clipboard->m_sync_targets.end()) {
                clipboard->m_sync_done = std::max(clipboard->m_sync_done, it->second);
                clipboard->m_sync_targets.erase(it);
            }
            wl_callback_destroy(callback);
            clipboard->m_sync_cv.notify_all();
        },
};

} // namespace

Result<std::unique_ptr<DataControlClipboard>>
DataControlClipboard::open(const std::string& display_name) {
    auto connection = WaylandConnection::open(display_name);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    auto clipboard = std::make_unique<WlrClipboard>(std::move(*connection));
    if (Status started = clipboard->start(); !started) {
        return std::unexpected(started.error());
    }
    return clipboard;
}

} // namespace quorvel::platform::kwin
