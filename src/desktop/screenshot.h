// What the desktop operator sends of the screen: the captured picture shrunk to the model's size, as a
// base64 PNG, with a small grey thumbnail by which two steps' screens are compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "util/error.h"

namespace kivo {

inline constexpr std::string_view kPngEncodeFailed = "cannot PNG-encode screenshot";

inline constexpr std::uint32_t kThumbnailWidth = 64;
inline constexpr std::uint32_t kThumbnailHeight = 36;

struct EncodedScreenshot {
  std::string image;                    // standard base64 of the PNG file of the sent image
  std::vector<std::uint8_t> thumbnail;  // kThumbnailWidth * kThumbnailHeight grey bytes, row by row
  double scale = 1.0;                   // sent size / captured size; at most 1.0
  std::uint32_t width = 0;              // size of the sent image
  std::uint32_t height = 0;
  // The captured monitor on the screen: its top-left pixel and its size before the downscale.
  std::int32_t screen_left = 0;
  std::int32_t screen_top = 0;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
};

// The size a width * height capture is sent at: unchanged with scale 1.0 when max_image_edge is 0 or the
// longest edge fits; otherwise scale = max_image_edge / longest edge and each side scaled, rounded half
// away from zero, at least 1.
struct SentSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};
SentSize sent_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_image_edge);

// Shrinks the capture to its sent size, derives the thumbnail and encodes the PNG.
// Error: "cannot PNG-encode screenshot" (libpng's reason as the cause).
Result<EncodedScreenshot> encode_screenshot(CapturedImage image, std::uint32_t max_image_edge);

// The grey thumbnail of an RGBA picture.
std::vector<std::uint8_t> screenshot_thumbnail(const CapturedImage& image);

// Whether the screen changed between two thumbnails: always without a previous one or when the lengths
// differ; otherwise when the mean absolute difference is above 1.0 or some byte differs by 21 or more.
bool screen_changed(const std::optional<std::vector<std::uint8_t>>& previous,
                    const std::vector<std::uint8_t>& current);

// capture_screen and encode_screenshot, one after the other: the operator's screenshot of one step.
Result<EncodedScreenshot> capture_and_encode(Platform& platform, std::uint32_t max_image_edge);

}  // namespace kivo
