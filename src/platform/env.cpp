/*
 * Adds an environment variable through setenv, leaving a value already present untouched.
 */
#include "platform/env.h"

#include <stdlib.h>

namespace kivo::platform {

bool set_env_if_unset(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0) == 0;
}

}  // namespace kivo::platform
