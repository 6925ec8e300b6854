// Numbers computed wide brought into the signed 32-bit range, as screen coordinates and sizes are kept.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kivo {

// `value` limited to the signed 32-bit range.
inline std::int32_t saturate_int32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// `value` limited to the signed 32-bit range, its fraction dropped; NaN gives 0.
inline std::int32_t saturate_int32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::clamp<double>(value, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

}  // namespace kivo
