/*
 * Decodes a PNG held in memory through libpng's simplified API, which reads the header first and
 * then converts the pixels to RGBA.
 */
#include "support/png_decode.h"

#include <png.h>

namespace kivo::testing {

CapturedImage decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  CapturedImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows, which fits the buffer sized by PNG_IMAGE_SIZE.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  return out;
}

}  // namespace kivo::testing
