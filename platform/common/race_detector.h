// Tells ThreadSanitizer about a hand-over whose ordering a library gives but it cannot see.
//
// GLib's main-context lock is a futex of its own, not a pthread mutex, so TSan (which sees
// only instrumented code and pthread calls) misses that g_idle_add on one thread happens
// before the callback runs on the main thread. The poster marks the handed-over object with
// handed_over(), the receiver with taken_over(); both are no-ops without TSan. Remove them
// if GLib ever comes built with TSan.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define QUORVEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEL_TSAN 1
#endif
#endif

#ifdef QUORVEL_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace quorvel::race_detector {

inline void handed_over([[maybe_unused]] void* object) {
#ifdef QUORVEL_TSAN
    __tsan_release(object);
#endif
}

inline void taken_over([[maybe_unused]] void* object) {
#ifdef QUORVEL_TSAN
    __tsan_acquire(object);
#endif
}

} // namespace quorvel::race_detector
