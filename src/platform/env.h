// Setting process environment variables (the one place that differs between platforms).
#pragma once

#include <string>

namespace kivo::platform {

// Sets `name` to `value` unless it is already set (to anything, even empty). Returns whether it was set.
bool set_env_if_unset(const std::string& name, const std::string& value);

}  // namespace kivo::platform
