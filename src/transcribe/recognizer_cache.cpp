#include "src/transcribe/recognizer_cache.h"

#include "platform/log/log.h"
#include "src/data/log_targets.h"

#include <utility>

namespace quorvel {

RecognizerCache::Lease::Lease(std::shared_ptr<RecognizerCache> cache,
                              std::unique_ptr<platform::Recognizer> recognizer)
    : m_cache(std::move(cache))
    , m_recognizer(std::move(recognizer)) {}

RecognizerCache::Lease::~Lease() {
    if (m_cache && m_recognizer) {
        m_cache->give_back(std::move(m_recognizer));
    }
}

std::shared_ptr<RecognizerCache> RecognizerCache::create(platform::RecognizerModel model,
                                                         RecognizerCacheOptions options) {
    return std::shared_ptr<RecognizerCache>(
        new RecognizerCache(std::move(model), std::move(options)));
}

RecognizerCache::RecognizerCache(platform::RecognizerModel model, RecognizerCacheOptions options)
    : m_model(std::move(model))
    , m_options(std::move(options)) {}

Result<RecognizerCache::Lease> RecognizerCache::acquire() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto recognizer = std::move(m_idle.back().recognizer);
            m_idle.pop_back();
            ++m_in_use;
            return Lease(shared_from_this(), std::move(recognizer));
        }
    }
    // Loaded outside the lock: another session may take or give back one meanwhile.
    const auto started = m_options.now();
    auto loaded = m_model.load();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_options.now() - started);
    log::info(TRANSCRIBE_TARGET, "Model {} loaded in {} ms", m_model.name, took.count());
    std::lock_guard lock(m_mutex);
    ++m_in_use;
    return Lease(shared_from_this(), std::move(*loaded));
}

std::size_t RecognizerCache::loaded() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size() + m_in_use;
}

void RecognizerCache::give_back(std::unique_ptr<platform::Recognizer> recognizer) {
    {
        std::lock_guard lock(m_mutex);
        --m_in_use;
        m_idle.push_back(Idle{std::move(recognizer), m_options.now()});
    }
    if (m_options.run_after) {
        std::weak_ptr<RecognizerCache> cache = weak_from_this();
        m_options.run_after(m_options.idle_limit, [cache] {
            if (auto alive = cache.lock()) {
                alive->release_idle();
            }
        });
    }
}

void RecognizerCache::release_idle() {
    std::vector<Idle> released;
    {
        std::lock_guard lock(m_mutex);
        const auto now = m_options.now();
        for (auto it = m_idle.begin(); it != m_idle.end();) {
            if (now - it->since >= m_options.idle_limit) {
                released.push_back(std::move(*it));
                it = m_idle.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Freed outside the lock: tearing a model down takes a while.
    if (!released.empty()) {
        released.clear();
        log::info(TRANSCRIBE_TARGET, "Model {} released after {} minutes unused", m_model.name,
                  std::chrono::duration_cast<std::chrono::minutes>(m_options.idle_limit).count());
    }
}

} // namespace quorvel
