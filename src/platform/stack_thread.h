// Running a function on a thread of its own with a stack of a chosen size, and waiting for it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "util/error.h"

namespace kivo::platform {

// Runs `fn` on a new thread named `name` with a stack of `stack_bytes` and returns when it ended. Fails
// only when the thread cannot be created; `fn` must not throw.
Status run_on_stack_thread(const std::string& name, std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace kivo::platform
