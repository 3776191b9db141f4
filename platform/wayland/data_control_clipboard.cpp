#include "platform/wayland/data_control_clipboard.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/protocols/wlr-data-control-unstable-v1-client.h"

#include <wayland-client.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quorvel::platform::wayland {

namespace {

// The mime types of text, the ones Wayland clients ask for first; X11 clients (through
// Xwayland) ask for the last three.
constexpr std::array<const char*, 5> TEXT_TYPES = {"text/plain;charset=utf-8", "text/plain",
                                                   "UTF8_STRING", "TEXT", "STRING"};

// The count of finished reads, shared with the threads that serve them (they may outlive
// the clipboard).
struct ReadCount {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::uint64_t count = 0; // guarded by mutex
};

void serve_and_close(int fd, const std::string& text, ReadCount& reads) {
    // The reader may have made our end non-blocking; this thread may wait for it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
    std::lock_guard lock(reads.mutex);
    ++reads.count;
    reads.changed.notify_all();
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
        std::array<char, 4096> buffer{};
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

struct Source {
    DataControlClipboard::State* owner;
    zwlr_data_control_source_v1* proxy;
    std::shared_ptr<const std::string> text;
};

} // namespace

struct DataControlClipboard::State {
    std::unique_ptr<Connection> connection;
    zwlr_data_control_manager_v1* manager = nullptr; // set before the dispatch thread runs
    zwlr_data_control_device_v1* device = nullptr;   // set before the dispatch thread runs
    const std::shared_ptr<ReadCount> reads = std::make_shared<ReadCount>();

    std::mutex mutex;
    Source* source = nullptr;  // guarded by mutex: ours while we own the selection
    std::set<Source*> sources; // guarded by mutex: every live source
    zwlr_data_control_offer_v1* selection = nullptr; // guarded: the clipboard's offer
    std::map<zwlr_data_control_offer_v1*, std::set<std::string>> offer_types; // guarded
    bool finished = false;                                                    // guarded

    ~State();
    void drop_offer(zwlr_data_control_offer_v1* offer); // under mutex

    // Listeners, on the dispatch thread.
    void send(Source* source, int fd);
    void cancelled(Source* source);
    void data_offer(zwlr_data_control_offer_v1* offer);
    void offered(zwlr_data_control_offer_v1* offer, const char* type);
    void selected(zwlr_data_control_offer_v1* offer);
    void device_finished();
};

namespace {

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
        static_cast<DataControlClipboard::State*>(data)->offered(offer, type);
    }};

const zwlr_data_control_device_v1_listener DEVICE_LISTENER = {
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<DataControlClipboard::State*>(data)->data_offer(offer);
    },
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<DataControlClipboard::State*>(data)->selected(offer);
    },
    [](void* data, zwlr_data_control_device_v1*) {
        static_cast<DataControlClipboard::State*>(data)->device_finished();
    },
    // Bound at version 1: no primary selection comes.
    [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {
    }};

} // namespace

DataControlClipboard::State::~State() {
    if (!connection) {
        return;
    }
    // No listener may run while the objects go.
    connection->stop_dispatch();
    std::lock_guard lock(mutex);
    for (Source* s : sources) {
        zwlr_data_control_source_v1_destroy(s->proxy);
        delete s;
    }
    for (auto& [offer, types] : offer_types) {
        zwlr_data_control_offer_v1_destroy(offer);
    }
    if (device != nullptr) {
        zwlr_data_control_device_v1_destroy(device);
    }
    if (manager != nullptr) {
        zwlr_data_control_manager_v1_destroy(manager);
    }
    connection->flush();
}

void DataControlClipboard::State::send(Source* s, int fd) {
    std::shared_ptr<const std::string> text;
    {
        std::lock_guard lock(mutex);
        text = s->text;
    }
    // The reader may be slow; the dispatch thread must not wait for it.
    std::thread([fd, text, reads = reads] { serve_and_close(fd, *text, *reads); }).detach();
}

void DataControlClipboard::State::cancelled(Source* s) {
    std::lock_guard lock(mutex);
    if (source == s) {
        source = nullptr;
    }
    sources.erase(s);
    zwlr_data_control_source_v1_destroy(s->proxy);
    delete s;
}

void DataControlClipboard::State::data_offer(zwlr_data_control_offer_v1* offer) {
    std::lock_guard lock(mutex);
    offer_types[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &OFFER_LISTENER, this);
}

void DataControlClipboard::State::offered(zwlr_data_control_offer_v1* offer, const char* type) {
    std::lock_guard lock(mutex);
    offer_types[offer].insert(type);
}

void DataControlClipboard::State::drop_offer(zwlr_data_control_offer_v1* offer) {
    if (offer != nullptr && offer_types.erase(offer) != 0) {
        zwlr_data_control_offer_v1_destroy(offer);
    }
}

void DataControlClipboard::State::selected(zwlr_data_control_offer_v1* offer) {
    std::lock_guard lock(mutex);
    if (selection != offer) {
        drop_offer(selection);
    }
    selection = offer;
}

void DataControlClipboard::State::device_finished() {
    std::lock_guard lock(mutex);
    finished = true;
}

DataControlClipboard::DataControlClipboard(std::unique_ptr<State> state)
    : m_state(std::move(state)) {}

DataControlClipboard::~DataControlClipboard() = default;

Result<std::unique_ptr<DataControlClipboard>>
DataControlClipboard::open(const std::string& display) {
    auto state = std::make_unique<State>();
    auto connection = Connection::open(display);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    state->connection = std::move(*connection);
    Connection& c = *state->connection;
    state->manager =
        c.bind_as<zwlr_data_control_manager_v1>(zwlr_data_control_manager_v1_interface, 1);
    auto* seat = c.bind_as<wl_seat>(wl_seat_interface, 1);
    if (state->manager == nullptr || seat == nullptr) {
        if (seat != nullptr) {
            wl_seat_destroy(seat);
        }
        return fail("The Wayland compositor offers no data-control clipboard");
    }
    state->device = zwlr_data_control_manager_v1_get_data_device(state->manager, seat);
    // The device keeps its seat on the compositor's side; our proxy is not needed.
    wl_seat_destroy(seat);
    zwlr_data_control_device_v1_add_listener(state->device, &DEVICE_LISTENER, state.get());
    if (Status started = c.start_dispatch(); !started) {
        return std::unexpected(started.error());
    }
    // The current selection arrives now: text() knows it from the start.
    if (Status synced = c.sync(); !synced) {
        return std::unexpected(synced.error());
    }
    return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(state)));
}

Status DataControlClipboard::set_text(std::string text) {
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        if (s.finished) {
            return fail("The clipboard device is gone");
        }
        auto* source = new Source{&s, zwlr_data_control_manager_v1_create_data_source(s.manager),
                                  std::make_shared<const std::string>(std::move(text))};
        zwlr_data_control_source_v1_add_listener(source->proxy, &SOURCE_LISTENER, source);
        for (const char* type : TEXT_TYPES) {
            zwlr_data_control_source_v1_offer(source->proxy, type);
        }
        zwlr_data_control_device_v1_set_selection(s.device, source->proxy);
        s.sources.insert(source);
        s.source = source;
    }
    return s.connection->sync();
}

Result<std::optional<std::string>> DataControlClipboard::text(std::chrono::milliseconds timeout) {
    State& s = *m_state;
    // Whatever replaced our text before now is known after it.
    if (Status synced = s.connection->sync(); !synced) {
        return std::unexpected(synced.error());
    }
    int fds[2] = {-1, -1};
    {
        std::lock_guard lock(s.mutex);
        if (s.source != nullptr) {
            return std::optional<std::string>(*s.source->text);
        }
        if (s.selection == nullptr) {
            return std::nullopt;
        }
        const std::set<std::string>& types = s.offer_types[s.selection];
        const char* wanted = nullptr;
        for (const char* type : TEXT_TYPES) {
            if (wanted == nullptr && types.contains(type)) {
                wanted = type;
            }
        }
        if (wanted == nullptr) {
            return std::nullopt;
        }
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return fail("Failed to read the clipboard", std::strerror(errno));
        }
        zwlr_data_control_offer_v1_receive(s.selection, wanted, fds[1]);
    }
    s.connection->flush();
    close(fds[1]);
    auto text = read_until_end(fds[0], timeout);
    close(fds[0]);
    if (!text) {
        return fail("The clipboard's owner did not send its text in time");
    }
    return std::optional<std::string>(std::move(*text));
}

std::uint64_t DataControlClipboard::reads() const {
    std::lock_guard lock(m_state->reads->mutex);
    return m_state->reads->count;
}

bool DataControlClipboard::wait_read(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    ReadCount& reads = *m_state->reads;
    std::unique_lock lock(reads.mutex);
    return reads.changed.wait_for(lock, timeout, [&] { return reads.count > seen; });
}

} // namespace quorvel::platform::wayland
