// PNG files in memory from 8-bit RGBA pixels, through libpng.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace kivo {

struct PngSettings {
  int zlib_level;     // 0-9
  int zlib_strategy;  // Z_DEFAULT_STRATEGY, Z_RLE, ...
  int row_filters;    // PNG_FILTER_* bits; several let libpng choose per row
};

// What screenshots are encoded with: zlib's fastest level on rows filtered against their left neighbour
// (on screen content both faster and smaller than run-length deflate or unfiltered rows).
extern const PngSettings kFastPng;
// libpng's and zlib's own defaults, for comparison.
extern const PngSettings kDefaultPng;

// The PNG file of `rgba` (width * height * 4 bytes, rows top to bottom, no padding). Error: libpng's own.
Result<std::string> encode_png(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                               const PngSettings& settings = kFastPng);

}  // namespace kivo
