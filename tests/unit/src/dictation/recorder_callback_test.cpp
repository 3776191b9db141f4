// The recorder's data callback allocates nothing and takes no lock on the audio library's
// thread. This program counts every allocation (it replaces the global operator new, and
// the linker sends malloc, calloc and realloc of the code it links through the counting
// wrappers below) and every mutex lock (pthread_mutex_lock and _trylock, wrapped the same
// way), but only on a thread that a probe marks as being inside the recorder's callback.
// The counters are process-wide by nature: the allocation functions they watch are.
#include "src/dictation/recorder.h"

#include "platform/audio/audio_fake.h"
#include "tests/support/audio/callback_probe.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

thread_local bool t_in_callback = false;
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_locks{0};

void count(std::atomic<std::size_t>& counter) {
    if (t_in_callback) {
        counter.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t n, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __real_pthread_mutex_trylock(pthread_mutex_t* mutex);

void* __wrap_malloc(std::size_t size) {
    count(g_allocations);
    return __real_malloc(size);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
    count(g_allocations);
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
    count(g_allocations);
    return __real_realloc(p, size);
}
int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
    count(g_locks);
    return __real_pthread_mutex_lock(mutex);
}
int __wrap_pthread_mutex_trylock(pthread_mutex_t* mutex) {
    count(g_locks);
    return __real_pthread_mutex_trylock(mutex);
}
}

namespace {

void* allocate(std::size_t size) {
    count(g_allocations);
    if (void* p = __real_malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    count(g_allocations);
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace quorvel {
namespace {

namespace audio = platform::audio;
using namespace std::chrono_literals;

constexpr auto LIMIT = 30s;
constexpr std::size_t FRAMES = 480;
constexpr std::size_t BUFFERS = 1000;

// Marks the callback's thread while the recorder's callback runs, and counts the calls.
class InsideCallback final : public test::CallbackProbe {
public:
    void before() override { t_in_callback = true; }
    void after() override {
        t_in_callback = false;
        m_calls.fetch_add(1, std::memory_order_relaxed);
    }
    std::size_t calls() const { return m_calls.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> m_calls{0};
};

template <typename T> audio::FakeSamples samples_of(std::size_t count, T value) {
    return std::vector<T>(count, value);
}

TEST(RecorderCallback, AllocatesNothingAndTakesNoLockForAnyFormat) {
    struct Case {
        const char* name;
        audio::StreamConfig config;
        audio::FakeSamples samples;
    } cases[] = {
        {"f32 stereo 48 kHz",
         {48000, 2, audio::SampleFormat::F32},
         samples_of<float>(BUFFERS * FRAMES * 2, 0.25f)},
        {"i16 mono 16 kHz",
         {16000, 1, audio::SampleFormat::I16},
         samples_of<std::int16_t>(BUFFERS * FRAMES, 1000)},
        {"i32 stereo 44.1 kHz",
         {44100, 2, audio::SampleFormat::I32},
         samples_of<std::int32_t>(BUFFERS * FRAMES * 2, 1 << 20)},
        {"u16 six channels 48 kHz",
         {48000, 6, audio::SampleFormat::U16},
         samples_of<std::uint16_t>(BUFFERS * FRAMES * 6, 40000)},
    };
    for (auto& c : cases) {
        audio::FakeInputPlan plan;
        plan.config = c.config;
        plan.samples = c.samples;
        plan.frames_per_buffer = FRAMES;
        // As fast as the callback returns: the recorder thread falls behind at times, so
        // both a buffer taken and one dropped for want of room are measured.
        plan.speed = 0.0;
        auto fake = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
        auto probe = std::make_shared<InsideCallback>();
        auto recorder = AudioRecorder::create(std::make_shared<test::ProbedHost>(fake, probe));
        g_allocations = 0;
        g_locks = 0;

        recorder->start_recorder(nullptr, std::nullopt);
        ASSERT_TRUE(fake->wait_input_finished(LIMIT)) << c.name;
        recorder->send_recorder_command(RecorderCancel{});
        recorder->stop_recorder();

        EXPECT_EQ(probe->calls(), BUFFERS) << c.name;
        EXPECT_EQ(g_allocations.load(), 0u) << c.name;
        EXPECT_EQ(g_locks.load(), 0u) << c.name;
    }
}

// The counters see what they are meant to see: an allocation and a lock on a marked thread.
TEST(RecorderCallback, TheCountersSeeAnAllocationAndALockOnAMarkedThread) {
    g_allocations = 0;
    g_locks = 0;
    std::mutex mutex;
    t_in_callback = true;
    void* block = ::operator new(16); // a call, not a new-expression: never elided
    mutex.lock();
    t_in_callback = false;
    mutex.unlock();
    ::operator delete(block);
    EXPECT_EQ(g_allocations.load(), 1u);
    EXPECT_EQ(g_locks.load(), 1u);
}

} // namespace
} // namespace quorvel
