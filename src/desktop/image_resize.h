// Resampling of screenshots with a triangle (bilinear) filter of support 1, widened by the scale factor
// when shrinking so that every source pixel contributes (an area-weighted average).
#pragma once

#include <cstdint>
#include <vector>

namespace kivo {

// `rgba` (width * height * 4 bytes) resized to new_width * new_height; every size at least 1.
std::vector<std::uint8_t> resize_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t new_width, std::uint32_t new_height);

// The grey picture (0.2126 red + 0.7152 green + 0.0722 blue; alpha unused) of `rgba` resized to
// new_width * new_height, one byte per pixel, row by row.
std::vector<std::uint8_t> resize_to_grey(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t new_width, std::uint32_t new_height);

}  // namespace kivo
