/*
 * Turns RGBA pixels into a PNG file held in a string, through libpng callbacks that append to an
 * Output on the stack of encode_png. Because libpng leaves by longjmp on failure, the work is
 * split: encode_png owns the string and the libpng structs, while write_png sets the jump target
 * and makes the writing calls in their required order. A failure's text travels from on_error
 * through Output to the returned Error.
 */
#include "desktop/png_encode.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace kivo {

const PngSettings kFastPng{1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB};
const PngSettings kDefaultPng{Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY, PNG_ALL_FILTERS};

namespace {

struct Output {
  std::string bytes;
  bool out_of_memory = false;
  // A fixed array, so on_error can store the reason without allocating just before it jumps.
  char message[200] = {};
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Output*>(png_get_io_ptr(png));
  try {
    out->bytes.append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    out->out_of_memory = true;
  }
  if (out->out_of_memory) png_error(png, "out of memory");  // leaves by longjmp, so outside the handler
}

void flush_bytes(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* out = static_cast<Output*>(png_get_error_ptr(png));
  // The array starts zeroed and its last byte is never written, so a longer message is cut to 199
  // characters and stays terminated.
  std::strncpy(out->message, message ? message : "unknown error", sizeof out->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The libpng calls, in a frame that holds nothing with a destructor, since an error leaves it by longjmp.
bool write_png(png_structp png, png_infop info, const std::uint8_t* rgba, std::uint32_t width,
               std::uint32_t height, const PngSettings& settings) {
  // Gives 0 on the direct pass and 1 when on_error jumps back here, so it has to come before the
  // calls below.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_compression_level(png, settings.zlib_level);
  png_set_compression_strategy(png, settings.zlib_strategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.row_filters);
  png_set_compression_buffer_size(png, 256 * 1024);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // Widened before multiplying, so the row offsets are not computed in 32 bits.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba + y * stride));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::string> encode_png(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                               const PngSettings& settings) {
  Output out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, on_error, on_warning);
  if (png == nullptr) return Error("cannot create a PNG writer");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Error("cannot create a PNG writer");
  }
  // Only an optimisation: if the reservation fails, write_bytes still grows the string as data
  // arrives. A 1920x1080 picture reserves 1,037,824 bytes, about an eighth of its raw 8,294,400.
  try {
    // Screen content usually shrinks to a tenth or less; start with room for that.
    out.bytes.reserve(static_cast<std::size_t>(width) * height / 2 + 1024);
  } catch (...) {
  }
  png_set_write_fn(png, &out, write_bytes, flush_bytes);
  const bool written = write_png(png, info, rgba, width, height, settings);
  // Reached after success and failure alike, since the jump lands inside write_png, so both
  // structs are freed either way.
  png_destroy_write_struct(&png, &info);
  if (!written) return Error(out.message[0] != '\0' ? std::string(out.message) : "PNG encoding failed");
  return std::move(out.bytes);
}

}  // namespace kivo
