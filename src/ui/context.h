// Building the generated application context at start.
//
// `run` (main thread) calls create_app_context once, before the application is built,
// with the page table from embedded_page_table() (src/ui/embedded_pages.h), and hands the
// result to the shell. The context is built on a thread of its own with an 8 MiB stack
// and the caller blocks until it is done. There is no failure value: a thread that cannot
// be created, or any failure while assembling compile-time values, aborts the process
// after writing the reason to standard error.
#pragma once

#include "shell/context/context.h"

#include <cstddef>

namespace quorvel {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

[[nodiscard]] shell::AppContext create_app_context(shell::EmbeddedPageTable pages);
// Same, with the stack size as a parameter (tests provoke the fatal path with it).
[[nodiscard]] shell::AppContext create_app_context(shell::EmbeddedPageTable pages,
                                                   std::size_t stack_size);

// The context thread's body.
[[nodiscard]] shell::AppContext app_context_thread_main(shell::EmbeddedPageTable pages);
// Assembles configuration, package information, window icon, permission lists and
// capability from the generated data, and puts the page table in.
[[nodiscard]] shell::AppContext build_app_context(shell::EmbeddedPageTable pages);

} // namespace quorvel
