// The JSON types: `Json` (keys sorted) for free-form objects, `OrderedJson` for fixed-shape records.
#pragma once

#include <nlohmann/json.hpp>

namespace kivo {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace kivo
