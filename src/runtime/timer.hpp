#pragma once
// Periodic background work that holds no pool thread while it waits: one timer thread of
// the runtime hands each run to the worker pool when it is due, so waiting for the pools
// to go idle is not held up by a task that repeats for the life of the process.

#include <chrono>
#include <functional>

#include "runtime/runtime.hpp"

namespace murmo::runtime {

// Runs the job on the worker pool every `period`, the next run counted from the end of the
// last one, until aborted. The first run comes one period after the call.
AbortHandle run_every(std::chrono::milliseconds period, std::function<void()> job);

}  // namespace murmo::runtime
