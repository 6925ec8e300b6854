// Semantic versions: parsing "MAJOR.MINOR.PATCH[-PRE][+BUILD]", the normal text form, and the order in
// which updates are offered (the precedence of Semantic Versioning 2.0.0, with build metadata compared
// last: a version without build metadata ranks below the same version with it).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kivo {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, "-" and "." dropped
  std::vector<std::string> build;  // build metadata identifiers

  // Parses the whole of `text`. Errors name what went wrong and where, e.g. "unexpected character 'x'
  // while parsing minor version number".
  static Result<SemVer> parse(std::string_view text);

  // The normal form: "1.0.1-beta.1+7".
  std::string to_string() const;

  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace kivo
