// The audio that flows from the recorder to a streaming session.
//
// A PcmChunk is 16-bit signed little-endian mono samples at 16000 Hz (two bytes a sample).
// The channel is unbounded: the recorder thread sends without ever waiting, the session's
// bridge receives on the blocking pool. The recorder holds the only sender (a PcmSender on
// the channel's sending end); letting go of it closes the channel, which the session takes
// as the end of the audio.
#pragma once

#include "platform/runtime/channel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quorvel {

using PcmChunk = std::vector<std::uint8_t>;
using PcmReceiver = platform::Receiver<PcmChunk>;

inline std::pair<platform::Sender<PcmChunk>, PcmReceiver> make_pcm_channel() {
    return platform::make_unbounded_channel<PcmChunk>();
}

// The recorder's end of the audio. On a channel, `send` never waits (the channel is
// unbounded) and returns false once the receiver has gone. `close` runs exactly once, when
// the recorder lets go of the sender: that is the end of the audio for the session. The
// form with two callables lets a caller watch the chunks and the close as they happen.
// Move-only.
class PcmSender {
public:
    PcmSender(std::function<bool(PcmChunk)> send, std::function<void()> close)
        : m_send(std::move(send))
        , m_close(std::move(close)) {}
    explicit PcmSender(platform::Sender<PcmChunk> channel)
        : PcmSender(nullptr, nullptr) {
        auto tx = std::make_shared<platform::Sender<PcmChunk>>(std::move(channel));
        m_send = [tx](PcmChunk chunk) {
            return tx->try_send(chunk);
        };
        m_close = [tx] {
            tx->close();
        };
    }
    PcmSender(PcmSender&& other) noexcept
        : m_send(std::move(other.m_send))
        , m_close(std::exchange(other.m_close, nullptr)) {}
    PcmSender& operator=(PcmSender&& other) noexcept {
        if (this != &other) {
            close();
            m_send = std::move(other.m_send);
            m_close = std::exchange(other.m_close, nullptr);
        }
        return *this;
    }
    PcmSender(const PcmSender&) = delete;
    PcmSender& operator=(const PcmSender&) = delete;
    ~PcmSender() { close(); }

    bool send(PcmChunk chunk) { return m_send ? m_send(std::move(chunk)) : false; }
    void close() {
        m_send = nullptr;
        if (auto close = std::exchange(m_close, nullptr)) {
            close();
        }
    }

private:
    std::function<bool(PcmChunk)> m_send;
    std::function<void()> m_close;
};

// The loop of a session's bridge (blocking): each non-empty chunk of `pcm_rx`, made into
// the protocol's own with `as_sent`, goes to `forward_tx`, until the audio ends or the
// session no longer takes any. Both channels stay open for the bridge to close.
template <typename Sent, typename AsSent>
void forward_pcm_chunks(PcmReceiver& pcm_rx, platform::Sender<Sent>& forward_tx, AsSent as_sent) {
    while (auto chunk = pcm_rx.receive_blocking()) {
        if (chunk->empty()) {
            continue;
        }
        if (!forward_tx.send_blocking(as_sent(std::move(*chunk)))) {
            break;
        }
    }
}

} // namespace quorvel
