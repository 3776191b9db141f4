// A ring of audio samples from exactly one producer thread to exactly one consumer thread
// (the audio library's callback thread to the recorder thread) that keeps every block
// written into it whole: the consumer takes back the blocks in order, each as it was
// written, so what it computes per buffer is the same as if the buffers came one by one.
//
// Contract:
// - Room is allocated once, in the constructor; neither side allocates, locks, waits or
//   logs afterwards, so the producer may be a real-time audio callback.
// - try_push() is for the producer thread only. It stores a whole block or nothing: when
//   the ring lacks room for the whole block (or for one more block), nothing is written,
//   the block is counted as dropped and the call returns false. The consumer catches up
//   by itself; nothing else is told.
// - try_pop() is for the consumer thread only; it never sees part of a block.
// - dropped_blocks() may be read from any thread.
// - The ring must outlive both threads' use of it (the recorder drops the stream, which
//   waits for its callback, before the ring).
//
// Orderings: the producer writes a block's samples and length and then publishes the
// count of blocks written with release; the consumer reads that count with acquire before
// it reads the block. The consumer publishes how far it has read (samples, then blocks)
// with release once it has copied a block out; the producer reads both with acquire before
// it reuses their room. A stale value on either side only makes the ring look fuller or
// emptier than it is, never lets a side touch room the other still uses.
//
// Written here rather than taken from Boost.Lockfree: its spsc_queue moves single items
// and pushes as much of a range as fits, while the recorder needs each buffer whole or not
// at all, its boundary kept, and its mono mix written straight into the room.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

class SampleRing {
public:
    // Room for at least `samples` samples in at least `blocks` blocks (each rounded up to
    // a power of two, at least one).
    SampleRing(std::size_t samples, std::size_t blocks);
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    // Where a block's samples go: put() writes the next sample, at most as many as the
    // block was given room for (more are ignored).
    class BlockWriter {
    public:
        void put(float sample) {
            if (m_at != m_end) {
                m_data[m_at++ & m_mask] = sample;
            }
        }

    private:
        friend class SampleRing;
        BlockWriter(float* data, std::size_t mask, std::size_t at, std::size_t count)
            : m_data(data)
            , m_mask(mask)
            , m_at(at)
            , m_end(at + count) {}
        float* m_data;
        std::size_t m_mask;
        std::size_t m_at;
        std::size_t m_end;
    };

    // Producer: a block of up to `count` samples, written by `fill(BlockWriter&)`; the block
    // holds what `fill` put. A block of no samples stores nothing and is not a drop.
    template <typename Fill> bool try_push(std::size_t count, Fill&& fill) {
        if (count == 0) {
            return true;
        }
        const std::size_t blocks_written = m_blocks_written.load(std::memory_order_relaxed);
        const std::size_t blocks_read = m_blocks_read.load(std::memory_order_acquire);
        const std::size_t samples_read = m_samples_read.load(std::memory_order_acquire);
        const std::size_t free_samples = m_samples.size() - (m_samples_written - samples_read);
        if (count > free_samples || blocks_written - blocks_read == m_lengths.size()) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        BlockWriter writer(m_samples.data(), m_samples.size() - 1, m_samples_written, count);
        fill(writer);
        const std::size_t written = writer.m_at - m_samples_written;
        if (written == 0) {
            return true;
        }
        m_lengths[blocks_written & (m_lengths.size() - 1)] = written;
        m_samples_written += written;
        m_blocks_written.store(blocks_written + 1, std::memory_order_release);
        return true;
    }
    bool try_push(std::span<const float> block) {
        return try_push(block.size(), [block](BlockWriter& out) {
            for (float sample : block) {
                out.put(sample);
            }
        });
    }

    // Consumer: replaces `out` with the oldest block; false (and `out` untouched) when
    // there is none. `out` keeps its capacity, so a reused vector stops allocating.
    bool try_pop(std::vector<float>& out);

    std::uint64_t dropped_blocks() const { return m_dropped.load(std::memory_order_relaxed); }
    std::size_t sample_capacity() const { return m_samples.size(); }
    std::size_t block_capacity() const { return m_lengths.size(); }

private:
    std::vector<float> m_samples;       // slots owned by whichever side the indices say
    std::vector<std::size_t> m_lengths; // one slot a block, owned like m_samples

    // Written by the producer only. The positions count from the start and never wrap
    // (2^64 samples outlast any recording).
    alignas(64) std::size_t m_samples_written = 0; // producer only
    std::atomic<std::size_t> m_blocks_written{0};
    std::atomic<std::uint64_t> m_dropped{0};
    // Written by the consumer only.
    alignas(64) std::atomic<std::size_t> m_samples_read{0};
    std::atomic<std::size_t> m_blocks_read{0};
};

} // namespace quorvel
