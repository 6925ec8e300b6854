// The open tabs of the paired browser, as a tab listing reports them.
#pragma once

#include <optional>
#include <vector>

#include "util/json.h"

namespace kivo {

// The tab ids (JSON integers, as the extension reports them) in the extension's order, and the id of the
// first tab reported active, if any.
struct TabList {
  std::vector<Json> ids;
  std::optional<Json> active;
};

}  // namespace kivo
