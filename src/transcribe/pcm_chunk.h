// The audio that flows from the recorder to a streaming session.
//
// A PcmChunk is 16-bit signed little-endian mono samples at 16000 Hz (two bytes a sample).
// The channel is unbounded: the recorder thread sends without ever waiting, the session's
// bridge receives on the blocking pool. The recorder holds the only sender; dropping it
// closes the channel, which the session takes as the end of the audio.
#pragma once

#include "platform/runtime/channel.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel {

using PcmChunk = std::vector<std::uint8_t>;
using PcmChunkSender = platform::Sender<PcmChunk>;
using PcmReceiver = platform::Receiver<PcmChunk>;

inline std::pair<PcmChunkSender, PcmReceiver> make_pcm_channel() {
    return platform::make_unbounded_channel<PcmChunk>();
}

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
