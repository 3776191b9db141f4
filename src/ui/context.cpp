#include "src/ui/context.h"

#include "src/data/fatal.h"
#include "src/ui/generated_context.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <pthread.h>

namespace quorvel {

namespace {

// Thread names are limited to 15 characters on Linux.
constexpr const char* THREAD_NAME = "gen-app-context";
constexpr const char* THREAD_FAILURE = "unable to create thread with 8MiB stack";

struct ThreadJob {
    shell::EmbeddedPageTable pages;
    std::optional<shell::AppContext> result;
};

void* context_thread_entry(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    pthread_setname_np(pthread_self(), THREAD_NAME);
    job->result.emplace(app_context_thread_main(std::move(job->pages)));
    return nullptr;
}

} // namespace

shell::AppContext build_app_context(shell::EmbeddedPageTable pages) {
    auto version = shell::SemVer::parse(generated::package_version_text());
    if (!version) {
        // The version text is fixed at build time; a bad one is a broken build.
        fatal("invalid package version in the generated context", version.error());
    }
    auto icon_pixels = generated::window_icon_rgba();
    if (icon_pixels.size() != 16 * 16 * 4) {
        fatal("invalid default window icon in the generated context");
    }
    shell::AppContext context{
        .config = generated::app_config(),
        .pages = std::move(pages),
        .default_window_icon = {16, 16, {icon_pixels.begin(), icon_pixels.end()}},
        .package_info =
            {
                .name = std::string(generated::package_name()),
                .version = std::move(*version),
                .authors = {},
                .description = {},
                .short_name = "quorvel",
            },
        .permission_lists = generated::permission_lists(),
        .capability = generated::capability(),
    };
    return context;
}

shell::AppContext app_context_thread_main(shell::EmbeddedPageTable pages) {
    return build_app_context(std::move(pages));
}

shell::AppContext create_app_context(shell::EmbeddedPageTable pages) {
    return create_app_context(std::move(pages), CONTEXT_THREAD_STACK);
}

shell::AppContext create_app_context(shell::EmbeddedPageTable pages, std::size_t stack_size) {
    ThreadJob job{std::move(pages), std::nullopt};
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        fatal(THREAD_FAILURE, std::strerror(rc));
    }
    // Linux reserves the stack as address space; pages are committed only when touched.
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
        pthread_attr_destroy(&attr);
        fatal(THREAD_FAILURE, std::strerror(rc));
    }
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, context_thread_entry, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        fatal(THREAD_FAILURE, std::strerror(rc));
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        fatal("the context thread ended without a context");
    }
    return std::move(*job.result);
}

} // namespace quorvel
