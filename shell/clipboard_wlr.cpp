// Clipboard text through the wlroots data-control protocol. GTK on Wayland sets the
// selection only with the serial of an input event on a focused surface of ours, and the
// overlay never has the focus: data-control needs neither. The compositor asks the owner
// for the data at each paste, so the source stays alive (and its text with it) until
// another owner replaces it.
#include "shell/clipboard.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/protocols/wlr-data-control-unstable-v1-client.h"

#include <wayland-client.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quorvel::shell {

namespace {

using platform::wayland::Connection;

// The mime types of text, the ones Wayland clients ask for first.
constexpr std::array<const char*, 5> TEXT_TYPES = {"text/plain;charset=utf-8", "text/plain",
                                                   "UTF8_STRING", "TEXT", "STRING"};
constexpr auto READ_LIMIT = std::chrono::seconds(2);

void write_and_close(int fd, std::string text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

// Everything up to end of file from `fd`; none when it takes longer than `limit`.
std::optional<std::string> read_until_end(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

class WlrClipboard;

struct Source {
    WlrClipboard* owner;
    zwlr_data_control_source_v1* proxy;
    std::string text;
};

class WlrClipboard final : public ClipboardBackend {
public:
    static Result<std::unique_ptr<ClipboardBackend>> create(const WaylandClipboardOptions& options);
    ~WlrClipboard() override;

    Status write_text(std::string text) override;
    Result<std::string> read_text() override;

    // Listeners, on the connection's dispatch thread.
    void send(Source* source, int fd);
    void cancelled(Source* source);
    void data_offer(zwlr_data_control_offer_v1* offer);
    void selection(zwlr_data_control_offer_v1* offer);
    void offered(zwlr_data_control_offer_v1* offer, const char* type);
    void finished();

private:
    WlrClipboard() = default;
    void drop_offer(zwlr_data_control_offer_v1* offer); // under m_mutex

    std::unique_ptr<Connection> m_connection;
    zwlr_data_control_manager_v1* m_manager = nullptr;
    zwlr_data_control_device_v1* m_device = nullptr;

    std::mutex m_mutex;
    Source* m_source = nullptr;  // guarded by m_mutex: ours while we own the selection
    std::set<Source*> m_sources; // guarded by m_mutex: every live source
    zwlr_data_control_offer_v1* m_selection = nullptr; // guarded: the clipboard's offer
    std::map<zwlr_data_control_offer_v1*, std::set<std::string>> m_types; // guarded
    bool m_finished = false;                                              // guarded by m_mutex
};

const zwlr_data_control_source_v1_listener SOURCE_LISTENER = {
    [](void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
        auto* source = static_cast<Source*>(data);
        source->owner->send(source, fd);
    },
    [](void* data, zwlr_data_control_source_v1*) {
        auto* source = static_cast<Source*>(data);
        source->owner->cancelled(source);
    }};

const zwlr_data_control_offer_v1_listener OFFER_LISTENER = {
    [](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        static_cast<WlrClipboard*>(data)->offered(offer, type);
    }};

const zwlr_data_control_device_v1_listener DEVICE_LISTENER = {
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<WlrClipboard*>(data)->data_offer(offer);
    },
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<WlrClipboard*>(data)->selection(offer);
    },
    [](void* data, zwlr_data_control_device_v1*) { static_cast<WlrClipboard*>(data)->finished(); },
    // Bound at version 1: no primary selection comes.
    [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        if (offer != nullptr) {
            zwlr_data_control_offer_v1_destroy(offer);
        }
    }};

Result<std::unique_ptr<ClipboardBackend>>
WlrClipboard::create(const WaylandClipboardOptions& options) {
    std::unique_ptr<WlrClipboard> clipboard(new WlrClipboard());
    auto connection = Connection::open(options.display);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    clipboard->m_connection = std::move(*connection);
    Connection& c = *clipboard->m_connection;
    clipboard->m_manager =
        c.bind_as<zwlr_data_control_manager_v1>(zwlr_data_control_manager_v1_interface, 1);
    auto* seat = c.bind_as<wl_seat>(wl_seat_interface, 1);
    if (clipboard->m_manager == nullptr || seat == nullptr) {
        if (seat != nullptr) {
            wl_seat_destroy(seat);
        }
        return fail("The Wayland compositor offers no data-control clipboard");
    }
    clipboard->m_device = zwlr_data_control_manager_v1_get_data_device(clipboard->m_manager, seat);
    wl_seat_destroy(seat);
    zwlr_data_control_device_v1_add_listener(clipboard->m_device, &DEVICE_LISTENER,
                                             clipboard.get());
    if (Status started = c.start_dispatch(); !started) {
        return std::unexpected(started.error());
    }
    // The current selection arrives now: read_text knows it from the start.
    if (Status synced = c.sync(); !synced) {
        return std::unexpected(synced.error());
    }
    return std::unique_ptr<ClipboardBackend>(std::move(clipboard));
}

WlrClipboard::~WlrClipboard() {
    // No listener may run while the objects go.
    m_connection->stop_dispatch();
    {
        std::lock_guard lock(m_mutex);
        for (Source* source : m_sources) {
            zwlr_data_control_source_v1_destroy(source->proxy);
            delete source;
        }
        m_sources.clear();
        for (auto& [offer, types] : m_types) {
            zwlr_data_control_offer_v1_destroy(offer);
        }
        m_types.clear();
        if (m_device != nullptr) {
            zwlr_data_control_device_v1_destroy(m_device);
        }
        if (m_manager != nullptr) {
            zwlr_data_control_manager_v1_destroy(m_manager);
        }
    }
    m_connection->flush();
}

Status WlrClipboard::write_text(std::string text) {
    {
        std::lock_guard lock(m_mutex);
        if (m_finished) {
            return fail("The clipboard device is gone");
        }
        auto* source = new Source{this, zwlr_data_control_manager_v1_create_data_source(m_manager),
                                  std::move(text)};
        zwlr_data_control_source_v1_add_listener(source->proxy, &SOURCE_LISTENER, source);
        for (const char* type : TEXT_TYPES) {
            zwlr_data_control_source_v1_offer(source->proxy, type);
        }
        zwlr_data_control_device_v1_set_selection(m_device, source->proxy);
        m_sources.insert(source);
        m_source = source;
    }
    // Once the compositor has it, a paste gets this text.
    return m_connection->sync();
}

Result<std::string> WlrClipboard::read_text() {
    int fds[2] = {-1, -1};
    {
        std::lock_guard lock(m_mutex);
        if (m_source != nullptr) {
            return m_source->text; // ours: no trip through the compositor to ourselves
        }
        if (m_selection == nullptr) {
            return fail("The clipboard holds no text");
        }
        const std::set<std::string>& types = m_types[m_selection];
        const char* wanted = nullptr;
        for (const char* type : TEXT_TYPES) {
            if (wanted == nullptr && types.contains(type)) {
                wanted = type;
            }
        }
        if (wanted == nullptr) {
            return fail("The clipboard holds no text");
        }
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return fail("Failed to read the clipboard", std::strerror(errno));
        }
        zwlr_data_control_offer_v1_receive(m_selection, wanted, fds[1]);
    }
    m_connection->flush();
    close(fds[1]);
    auto text = read_until_end(fds[0], READ_LIMIT);
    close(fds[0]);
    if (!text) {
        return fail("The clipboard owner did not send its text");
    }
    return *text;
}

void WlrClipboard::send(Source* source, int fd) {
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        text = source->text;
    }
    // The reader may be slow; the dispatch thread must not wait for it.
    std::thread(write_and_close, fd, std::move(text)).detach();
}

void WlrClipboard::cancelled(Source* source) {
    std::lock_guard lock(m_mutex);
    if (m_source == source) {
        m_source = nullptr;
    }
    m_sources.erase(source);
    zwlr_data_control_source_v1_destroy(source->proxy);
    delete source;
}

void WlrClipboard::data_offer(zwlr_data_control_offer_v1* offer) {
    std::lock_guard lock(m_mutex);
    m_types[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &OFFER_LISTENER, this);
}

void WlrClipboard::offered(zwlr_data_control_offer_v1* offer, const char* type) {
    std::lock_guard lock(m_mutex);
    m_types[offer].insert(type);
}

void WlrClipboard::drop_offer(zwlr_data_control_offer_v1* offer) {
    if (offer != nullptr && m_types.erase(offer) != 0) {
        zwlr_data_control_offer_v1_destroy(offer);
    }
}

void WlrClipboard::selection(zwlr_data_control_offer_v1* offer) {
    std::lock_guard lock(m_mutex);
    if (m_selection != offer) {
        drop_offer(m_selection);
    }
    m_selection = offer;
}

void WlrClipboard::finished() {
    std::lock_guard lock(m_mutex);
    m_finished = true;
}

} // namespace

ClipboardBackendFactory wlr_data_control_clipboard_backend(WaylandClipboardOptions options) {
    return [options](std::weak_ptr<AppShared>) {
        return WlrClipboard::create(options);
    };
}

} // namespace quorvel::shell
