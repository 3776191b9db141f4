// The recognisers of this computer's model, kept loaded while dictations come and let go
// of when none has been used for a while, so a program that uses the speech service keeps
// its idle footprint.
//
// A session takes a recogniser with acquire() and gives it back when its Lease goes. An
// idle recogniser is handed out again; when every loaded one is in use (a dictation and a
// retry at once) another is loaded, since a decoder serves one session at a time. A failed
// load keeps nothing: the next acquire tries again, so a model installed meanwhile is found.
//
// Threads: acquire() blocks while it loads (call it on the blocking pool or a thread of
// its own, never on the GTK main thread or a key reaction) and may be called from several
// threads at once. A Lease is used by one thread at a time and may be dropped on any
// thread. The release after idle_limit runs on whatever thread `run_after` calls it on.
#pragma once

#include "platform/common/error.h"
#include "platform/recognizer/recognizer.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {

struct RecognizerCacheOptions {
    std::chrono::milliseconds idle_limit{std::chrono::minutes(10)};
    // Calls `job` once, about `delay` from now, on any thread; the program's run time timer.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> job)> run_after;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class RecognizerCache : public std::enable_shared_from_this<RecognizerCache> {
public:
    static std::shared_ptr<RecognizerCache> create(platform::RecognizerModel model,
                                                   RecognizerCacheOptions options);

    // One recogniser for one session; back in the cache when the lease goes.
    class Lease {
    public:
        Lease(std::shared_ptr<RecognizerCache> cache,
              std::unique_ptr<platform::Recognizer> recognizer);
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        platform::Recognizer& operator*() const { return *m_recognizer; }
        platform::Recognizer* operator->() const { return m_recognizer.get(); }

    private:
        std::shared_ptr<RecognizerCache> m_cache;
        std::unique_ptr<platform::Recognizer> m_recognizer;
    };

    // An idle recogniser, or a newly loaded one (blocking); the load's error otherwise.
    [[nodiscard]] Result<Lease> acquire();

    // The label of the history rows recognised here.
    [[nodiscard]] const std::string& model_name() const { return m_model.name; }
    // Recognisers loaded now, in use or idle.
    [[nodiscard]] std::size_t loaded() const;

private:
    RecognizerCache(platform::RecognizerModel model, RecognizerCacheOptions options);
    void give_back(std::unique_ptr<platform::Recognizer> recognizer);
    void release_idle();

    struct Idle {
        std::unique_ptr<platform::Recognizer> recognizer;
        std::chrono::steady_clock::time_point since;
    };

    const platform::RecognizerModel m_model;
    const RecognizerCacheOptions m_options;
    mutable std::mutex m_mutex;
    std::vector<Idle> m_idle; // guarded by m_mutex
    std::size_t m_in_use = 0; // guarded by m_mutex
};

} // namespace quorvel
