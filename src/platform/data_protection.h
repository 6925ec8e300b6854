// Per-user data protection: seals bytes so that only the same user on the same machine can open them
// again. The token file is kept sealed with it.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // The sealed form of `plain`; fails when no protection is available (for example no secret service).
  virtual Result<std::string> protect(std::string_view plain) = 0;
  // The plain bytes of a sealed form; fails for bytes that were not sealed by protect() with this user's
  // key (a plain file, another key, damaged bytes).
  virtual Result<std::string> unprotect(std::string_view sealed) = 0;
};

}  // namespace kivo
