// Runs a task on a strand of `runtime` and blocks the calling thread until it has finished,
// giving back its result. For plain threads and tests only: calling it from a task of the
// same run time can deadlock the workers.
#pragma once

#include "platform/runtime/runtime.h"

#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvel::platform {

template <typename T> T block_on(Runtime& runtime, boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime.make_strand(), std::move(task), boost::asio::use_future)
        .get();
}

} // namespace quorvel::platform
