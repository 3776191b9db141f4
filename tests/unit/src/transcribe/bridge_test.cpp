// The PCM bridges between the recorder's channel and a session's bounded channel.
#include "src/transcribe/asr_stream.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/polish_stream.h"

#include "platform/log/log.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(BridgeTest, AsrBridgeForwardsNonEmptyChunksInOrderUntilTheRecorderCloses) {
    auto [pcm_tx, pcm_rx] = make_pcm_channel();
    auto [fwd_tx, fwd_rx] = platform::make_channel<PcmChunk>(16);
    for (int i = 0; i < 20; ++i) {
        pcm_tx.send_blocking(PcmChunk{});
        pcm_tx.send_blocking(PcmChunk(2, static_cast<std::uint8_t>(i)));
    }
    std::atomic<bool> ended = false;
    std::thread bridge([&, rx = std::move(pcm_rx), tx = std::move(fwd_tx)]() mutable {
        forward_asr_pcm(std::move(rx), std::move(tx));
        ended = true;
    });
    // The bridge fills the bounded channel to 16 and blocks with the rest waiting upstream.
    std::vector<PcmChunk> got;
    while (got.size() < 20) {
        if (auto chunk = fwd_rx.try_receive()) {
            got.push_back(std::move(*chunk));
        } else {
            std::this_thread::yield();
        }
    }
    EXPECT_FALSE(ended); // the recorder's channel is still open
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(got[i], PcmChunk(2, static_cast<std::uint8_t>(i)));
    }
    pcm_tx.close();
    bridge.join();
    EXPECT_EQ(fwd_rx.receive_blocking(), std::nullopt); // closed by the bridge
}

TEST(BridgeTest, BridgesStopWhenTheSessionIsGone) {
    std::vector<std::string> lines;
    std::mutex mutex;
    log::ScopedObserver observer([&](log::Level, std::string_view, std::string_view m) {
        std::lock_guard lock(mutex);
        lines.emplace_back(m);
    });
    auto [pcm_tx, pcm_rx] = make_pcm_channel();
    auto [fwd_tx, fwd_rx] = platform::make_channel<std::string>(16);
    for (int i = 0; i < 40; ++i) {
        pcm_tx.send_blocking(PcmChunk{1, 2, 3});
    }
    std::thread bridge([rx = std::move(pcm_rx), tx = std::move(fwd_tx)]() mutable {
        forward_polish_pcm(std::move(rx), std::move(tx));
    });
    auto first = fwd_rx.receive_blocking();
    EXPECT_EQ(first, base64_encode(PcmChunk{1, 2, 3}.data(), 3));
    fwd_rx.close(); // the session ends while the bridge waits to hand over
    bridge.join();  // released although the recorder's channel is still open
    EXPECT_FALSE(pcm_tx.send_blocking(PcmChunk{4}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, std::vector<std::string>{"PCM stream ended (recording stopped)"});
}

} // namespace
} // namespace quorvel
