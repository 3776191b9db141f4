// The biased poll of a streaming session's two sources: the forwarding channel of audio
// and the connection's receiving half.
//
// Each turn polls the channel first; only when it has nothing ready (no chunk, not
// closed) is the socket polled, and only when neither is ready does the task wait, woken
// by whichever becomes ready first. So queued audio always leaves before the next service
// frame is read, and service frames are still read whenever no audio is waiting. Every
// await of a send in between yields to the run time, so a busy session cannot starve the
// other tasks of the workers.
//
// Threads: on the session's task only. Whoever makes a source ready (the bridge that sends
// audio from the blocking pool, the socket read that poll() started) wakes the task
// through `waker`.
#pragma once

#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"
#include "platform/websocket/websocket.h"

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace quorvel {

template <typename T> struct AudioOrSocket {
    enum class Kind { Chunk, AudioEnded, Socket } kind = Kind::AudioEnded;
    std::optional<T> chunk;
    platform::ws::ReadItem socket;
};

template <typename T>
boost::asio::awaitable<AudioOrSocket<T>>
select_audio_or_socket(platform::Receiver<T>& audio, platform::ws::Receiver& socket,
                       const std::shared_ptr<platform::Notify>& waker) {
    using Result = AudioOrSocket<T>;
    for (;;) {
        auto chunk = audio.poll(waker);
        if (chunk.state == platform::Polled<T>::State::Item) {
            co_return Result{Result::Kind::Chunk, std::move(chunk.item), {}};
        }
        if (chunk.state == platform::Polled<T>::State::Closed) {
            co_return Result{Result::Kind::AudioEnded, std::nullopt, {}};
        }
        auto frame = socket.poll(waker);
        if (!frame.is_pending()) {
            co_return Result{Result::Kind::Socket, std::nullopt, std::move(*frame.item)};
        }
        co_await waker->notified();
    }
}

} // namespace quorvel
