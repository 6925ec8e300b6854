#include "desktop/image_resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kivo {
namespace {

// The source positions and weights that make each output position along one axis.
struct Taps {
  std::vector<std::uint32_t> first;  // first source index of output i
  std::vector<std::uint32_t> count;  // number of source indices of output i
  std::vector<float> weights;        // count[i] weights of output i at offset[i]
  std::vector<std::size_t> offset;
};

Taps triangle_taps(std::uint32_t source, std::uint32_t target) {
  Taps taps;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.offset.resize(target);
  const double ratio = static_cast<double>(source) / target;
  const double scale = std::max(ratio, 1.0);  // the filter widens when shrinking
  const double support = scale;
  std::vector<double> raw;
  for (std::uint32_t i = 0; i < target; ++i) {
    const double centre = (i + 0.5) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(centre - support));
    auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    left = std::clamp<std::int64_t>(left, 0, source - 1);
    right = std::clamp<std::int64_t>(right, left + 1, source);
    raw.clear();
    double sum = 0;
    for (std::int64_t j = left; j < right; ++j) {
      const double w = std::max(0.0, 1.0 - std::abs((j + 0.5 - centre) / scale));
      raw.push_back(w);
      sum += w;
    }
    // Trim the zero weights at both ends.
    std::size_t begin = 0, end = raw.size();
    while (begin < end && raw[begin] == 0)
      ++begin;
    while (end > begin && raw[end - 1] == 0)
      --end;
    taps.offset[i] = taps.weights.size();
    if (begin == end) {  // no source pixel under the filter: the nearest one
      taps.first[i] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
          static_cast<std::int64_t>(std::floor(centre)), 0, static_cast<std::int64_t>(source) - 1));
      taps.count[i] = 1;
      taps.weights.push_back(1.0f);
      continue;
    }
    taps.first[i] = static_cast<std::uint32_t>(left + static_cast<std::int64_t>(begin));
    taps.count[i] = static_cast<std::uint32_t>(end - begin);
    for (std::size_t k = begin; k < end; ++k)
      taps.weights.push_back(static_cast<float>(raw[k] / sum));
  }
  return taps;
}

// Rounded half up; a weighted sum of bytes lies in [0, 255] up to float error.
std::uint8_t to_byte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<std::uint8_t>(value + 0.5f);
}

}  // namespace

std::vector<std::uint8_t> resize_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t new_width, std::uint32_t new_height) {
  // For each output row, the weighted sum of its source rows (one row of floats), then the weighted sums
  // along that row.
  const Taps across = triangle_taps(width, new_width);
  const Taps down = triangle_taps(height, new_height);
  const std::size_t row_samples = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(new_width) * new_height * 4);
  std::vector<float> row(row_samples);
  for (std::uint32_t y = 0; y < new_height; ++y) {
    std::fill(row.begin(), row.end(), 0.0f);
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float w = down.weights[down.offset[y] + k];
      const std::uint8_t* line = rgba + (down.first[y] + k) * row_samples;
      for (std::size_t s = 0; s < row_samples; ++s)
        row[s] += w * static_cast<float>(line[s]);
    }
    std::uint8_t* target = out.data() + static_cast<std::size_t>(y) * new_width * 4;
    for (std::uint32_t x = 0; x < new_width; ++x, target += 4) {
      const float* weights = across.weights.data() + across.offset[x];
      const float* pixel = row.data() + static_cast<std::size_t>(across.first[x]) * 4;
      float r = 0, g = 0, b = 0, a = 0;
      for (std::uint32_t k = 0; k < across.count[x]; ++k, pixel += 4) {
        r += weights[k] * pixel[0];
        g += weights[k] * pixel[1];
        b += weights[k] * pixel[2];
        a += weights[k] * pixel[3];
      }
      target[0] = to_byte(r);
      target[1] = to_byte(g);
      target[2] = to_byte(b);
      target[3] = to_byte(a);
    }
  }
  return out;
}

std::vector<std::uint8_t> resize_to_grey(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t new_width, std::uint32_t new_height) {
  // Grey first, then resized: both are linear, so this equals resizing first, without the rounding of an
  // intermediate picture, at a quarter of the work. Each source row is turned grey once and added to the
  // output rows whose filter covers it; the rows being summed stay small enough for the cache.
  const Taps across = triangle_taps(width, new_width);
  const Taps down = triangle_taps(height, new_height);
  std::vector<float> sums(static_cast<std::size_t>(new_height) * width, 0.0f);
  std::vector<float> grey(width);
  // For each source row, the output rows it feeds: down.first is ascending, so a window of outputs.
  std::uint32_t first_output = 0;
  for (std::uint32_t row = 0; row < height; ++row) {
    while (first_output < new_height && down.first[first_output] + down.count[first_output] <= row)
      ++first_output;
    if (first_output == new_height) break;
    if (down.first[first_output] > row) continue;  // no output row reads this one
    const std::uint8_t* line = rgba + static_cast<std::size_t>(row) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x)
      grey[x] = 0.2126f * line[x * 4] + 0.7152f * line[x * 4 + 1] + 0.0722f * line[x * 4 + 2];
    for (std::uint32_t y = first_output; y < new_height && down.first[y] <= row; ++y) {
      if (row >= down.first[y] + down.count[y]) continue;
      const float w = down.weights[down.offset[y] + (row - down.first[y])];
      float* sum = sums.data() + static_cast<std::size_t>(y) * width;
      for (std::uint32_t x = 0; x < width; ++x)
        sum[x] += w * grey[x];
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(new_width) * new_height);
  for (std::uint32_t y = 0; y < new_height; ++y) {
    const float* sum = sums.data() + static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < new_width; ++x) {
      float value = 0;
      const float* weights = across.weights.data() + across.offset[x];
      for (std::uint32_t k = 0; k < across.count[x]; ++k)
        value += weights[k] * sum[across.first[x] + k];
      out[static_cast<std::size_t>(y) * new_width + x] = to_byte(value);
    }
  }
  return out;
}

}  // namespace kivo
