#include "src/dictation/sample_ring.h"

#include <algorithm>
#include <bit>

namespace quorvel {

SampleRing::SampleRing(std::size_t samples, std::size_t blocks)
    : m_samples(std::bit_ceil(std::max<std::size_t>(1, samples)))
    , m_lengths(std::bit_ceil(std::max<std::size_t>(1, blocks))) {}

bool SampleRing::try_pop(std::vector<float>& out) {
    const std::size_t blocks_read = m_blocks_read.load(std::memory_order_relaxed);
    if (blocks_read == m_blocks_written.load(std::memory_order_acquire)) {
        return false;
    }
    const std::size_t length = m_lengths[blocks_read & (m_lengths.size() - 1)];
    const std::size_t start = m_samples_read.load(std::memory_order_relaxed);
    const std::size_t offset = start & (m_samples.size() - 1);
    const std::size_t before_wrap = std::min(length, m_samples.size() - offset);
    const auto first = m_samples.begin() + static_cast<std::ptrdiff_t>(offset);
    out.assign(first, first + static_cast<std::ptrdiff_t>(before_wrap));
    out.insert(out.end(), m_samples.begin(),
               m_samples.begin() + static_cast<std::ptrdiff_t>(length - before_wrap));
    m_samples_read.store(start + length, std::memory_order_release);
    m_blocks_read.store(blocks_read + 1, std::memory_order_release);
    return true;
}

} // namespace quorvel
