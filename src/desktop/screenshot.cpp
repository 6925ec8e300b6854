/*
 * Prepares a raw screen capture for a vision request: it is checked, shrunk to the edge limit,
 * reduced to a grey thumbnail, and encoded as PNG and then base64. capture_and_encode feeds the
 * platform's capture into encode_screenshot, which runs these steps in order and records the scale
 * and the monitor's place, so that image points can be mapped back to the screen. screen_changed
 * later compares the thumbnails of two such results.
 */
#include "desktop/screenshot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "desktop/image_resize.h"
#include "desktop/png_encode.h"
#include "util/base64.h"

namespace kivo {
namespace {

std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double value = std::round(side * scale);  // halves away from zero
  // Keeps very thin pictures from vanishing: a 5000x1 capture limited to 1000 has scale 0.2, and
  // its height would round to 0. The negated test also catches NaN.
  if (!(value >= 1.0)) return 1;
  // Converting a double beyond the target's range is undefined, so it is capped first.
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

SentSize sent_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_image_edge) {
  const std::uint32_t longest = std::max(width, height);
  if (max_image_edge == 0 || longest <= max_image_edge) return {width, height, 1.0};
  // One factor for both sides keeps the proportions: 2560x1440 with a limit of 1280 gives 0.5 and
  // 1280x720.
  const double scale = static_cast<double>(max_image_edge) / static_cast<double>(longest);
  return {scaled_side(width, scale), scaled_side(height, scale), scale};
}

std::vector<std::uint8_t> screenshot_thumbnail(const CapturedImage& image) {
  // The resizer needs sizes of at least 1, so an empty picture gets an all-black thumbnail
  // instead.
  if (image.width == 0 || image.height == 0)
    return std::vector<std::uint8_t>(kThumbnailWidth * kThumbnailHeight, 0);
  return resize_to_grey(image.rgba.data(), image.width, image.height, kThumbnailWidth, kThumbnailHeight);
}

Result<EncodedScreenshot> encode_screenshot(CapturedImage image, std::uint32_t max_image_edge) {
  // The resizer and the encoder index the buffer by width and height alone, so its length has to
  // match exactly before either runs.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return Error(std::string(kPngEncodeFailed), Error("the captured picture is empty or incomplete"));
  }
  const SentSize size = sent_size(image.width, image.height, max_image_edge);
  EncodedScreenshot shot;
  // Saved before the downscale overwrites the image's width and height.
  shot.screen_left = image.left;
  shot.screen_top = image.top;
  shot.screen_width = image.width;
  shot.screen_height = image.height;
  if (size.width != image.width || size.height != image.height) {
    image.rgba = resize_rgba(image.rgba.data(), image.width, image.height, size.width, size.height);
    image.width = size.width;
    image.height = size.height;
  }
  // Taken from the already shrunk picture, which leaves fewer pixels to read.
  shot.thumbnail = screenshot_thumbnail(image);
  auto png = encode_png(image.rgba.data(), image.width, image.height);
  if (!png) return std::move(png).error().wrap(std::string(kPngEncodeFailed));
  shot.image = base64_encode(*png);
  shot.scale = size.scale;
  shot.width = image.width;
  shot.height = image.height;
  return shot;
}

bool screen_changed(const std::optional<std::vector<std::uint8_t>>& previous,
                    const std::vector<std::uint8_t>& current) {
  if (!previous || previous->size() != current.size()) return true;
  if (current.empty()) return false;
  std::uint64_t sum = 0;
  int largest = 0;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const int d = std::abs(static_cast<int>((*previous)[i]) - static_cast<int>(current[i]));
    sum += static_cast<std::uint64_t>(d);
    largest = std::max(largest, d);
  }
  const double mean = static_cast<double>(sum) / static_cast<double>(current.size());
  // The mean catches faint changes spread over the screen, the largest difference catches small
  // local ones. Over 64x36 = 2304 bytes, one byte differing by 21 moves the mean by only about
  // 0.009 but still counts as a change.
  return mean > 1.0 || largest >= 21;
}

Result<EncodedScreenshot> capture_and_encode(Platform& platform, std::uint32_t max_image_edge) {
  KIVO_TRY(CapturedImage image, platform.capture_screen());
  return encode_screenshot(std::move(image), max_image_edge);
}

}  // namespace kivo
