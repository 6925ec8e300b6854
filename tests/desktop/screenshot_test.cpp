/*
 * Follows a screen capture on its way to the model: sent_size chooses the dimensions, the pixels
 * are resampled, and the result is packed as PNG in base64. Decoding that output again lets the
 * tests compare it pixel by pixel with what went in. A second part covers the small grey
 * thumbnails and screen_changed, which compares two of them to tell whether the screen has
 * changed. The last test goes through capture_and_encode, which joins capturing and encoding.
 */
#include "desktop/screenshot.h"

#include <random>

#include <gtest/gtest.h>

#include "desktop/image_resize.h"
#include "desktop/png_encode.h"
#include "support/fake_platform.h"
#include "support/png_decode.h"
#include "util/base64.h"

namespace kivo::testing {
namespace {

// Four blocks of colour: red, green / blue, white, each half the picture on a side.
CapturedImage quadrants(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel, row by row. The cast comes first so that the product is computed in
  // size_t and not in 32 bits.
  CapturedImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The bottom right block sets all three channels, which makes it white; the other blocks set
      // one channel each.
      const bool right = x >= width / 2, bottom = y >= height / 2;
      const std::uint8_t colour[4] = {
          static_cast<std::uint8_t>(!bottom && !right ? 255 : (bottom && right ? 255 : 0)),
          static_cast<std::uint8_t>(!bottom && right ? 255 : (bottom && right ? 255 : 0)),
          static_cast<std::uint8_t>(bottom ? 255 : 0), 255};
      std::copy(colour, colour + 4, image.rgba.begin() + (static_cast<std::size_t>(y) * width + x) * 4);
    }
  }
  return image;
}

std::array<std::uint8_t, 4> pixel(const CapturedImage& image, std::uint32_t x, std::uint32_t y) {
  const auto at = image.rgba.begin() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {at[0], at[1], at[2], at[3]};
}

// The scale is the limit divided by the longest edge, and it never exceeds 1, so small screens are
// not enlarged. A limit of 0 means no limit. Each side is rounded but stays at least 1 pixel:
// 10000x3 with limit 1920 has scale 0.192, and 3 * 0.192 = 0.576 gives 1.
TEST(Screenshot, SentSizeFollowsTheLongestEdge) {
  struct Case {
    std::uint32_t width, height, max_edge;
    std::uint32_t sent_width, sent_height;
    double scale;
  };
  const std::vector<Case> cases = {
      {2560, 1440, 1920, 1920, 1080, 0.75},
      {1920, 1080, 1920, 1920, 1080, 1.0},
      {3840, 2160, 0, 3840, 2160, 1.0},
      {1080, 1920, 1920, 1080, 1920, 1.0},
      {3840, 2160, 1920, 1920, 1080, 0.5},
      {10000, 3, 1920, 1920, 1, 0.192},
      {1366, 768, 1000, 1000, 562, 1000.0 / 1366},  // 562.225...
      {1001, 3, 2, 2, 1, 2.0 / 1001},               // 0.005... rises to 1
      {3, 1001, 2, 1, 2, 2.0 / 1001},
  };
  for (const auto& c : cases) {
    const SentSize size = sent_size(c.width, c.height, c.max_edge);
    EXPECT_EQ(size.width, c.sent_width) << c.width << "x" << c.height;
    EXPECT_EQ(size.height, c.sent_height) << c.width << "x" << c.height;
    EXPECT_DOUBLE_EQ(size.scale, c.scale) << c.width << "x" << c.height;
  }
  // Halves round away from zero: 3 * 0.5 = 1.5 gives 2.
  EXPECT_EQ(sent_size(4, 3, 2).height, 2u);
}

TEST(Screenshot, EncodedImageDecodesToTheShrunkCapture) {
  const CapturedImage capture = quadrants(2560, 1440);
  auto shot = encode_screenshot(capture, 1920);
  ASSERT_TRUE(shot) << shot.error().chain();
  EXPECT_EQ(shot->width, 1920u);
  EXPECT_EQ(shot->height, 1080u);
  EXPECT_DOUBLE_EQ(shot->scale, 0.75);

  const auto png = base64_decode(shot->image);
  ASSERT_TRUE(png);
  const CapturedImage sent = decode_png(*png);
  ASSERT_EQ(sent.width, 1920u);
  ASSERT_EQ(sent.height, 1080u);
  // Exactly the resampled capture, and each block keeps its colour away from the edges it shares.
  EXPECT_EQ(sent.rgba, resize_rgba(capture.rgba.data(), 2560, 1440, 1920, 1080));
  EXPECT_EQ(pixel(sent, 10, 10), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(sent, 1910, 10), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(sent, 10, 1070), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  // The blocks meet at x = 960 and y = 540 in the shrunk picture. This point and the next lie
  // about three pixels from that corner on either side and must still be unmixed.
  EXPECT_EQ(pixel(sent, 957, 537), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(sent, 962, 542), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  // On the seam the colours mix.
  const auto seam = pixel(sent, 959, 10);
  // The centre of column 959 falls at 959.5 / 0.75 = 1279.33 in the capture, right beside the
  // border at 1280, so the filter takes in both red and green.
  EXPECT_GT(seam[0], 0);
  EXPECT_GT(seam[1], 0);

  // Unshrunk: the very pixels.
  const CapturedImage small = quadrants(300, 200);
  // Limit 0 keeps the size, and PNG loses nothing, so the bytes must come back equal.
  shot = encode_screenshot(small, 0);
  ASSERT_TRUE(shot);
  EXPECT_DOUBLE_EQ(shot->scale, 1.0);
  EXPECT_EQ(decode_png(*base64_decode(shot->image)).rgba, small.rgba);
}

TEST(Screenshot, PngRoundTripsBothSettings) {
  CapturedImage noise{97, 61, std::vector<std::uint8_t>(97 * 61 * 4)};
  // The fixed seed gives the same noise on every run, so a failure can be repeated. Noise hardly
  // compresses, and the uneven sizes avoid rows of a round length.
  std::mt19937 random(7);
  for (auto& byte : noise.rgba)
    byte = static_cast<std::uint8_t>(random());
  // The settings may change how the data is packed, never the pixels that come out.
  for (const PngSettings* settings : {&kFastPng, &kDefaultPng}) {
    const auto png = encode_png(noise.rgba.data(), noise.width, noise.height, *settings);
    ASSERT_TRUE(png);
    EXPECT_EQ(decode_png(*png).rgba, noise.rgba);
  }
}

TEST(Screenshot, ThumbnailIsTheGreyOfTheShrunkPicture) {
  auto thumbnail = screenshot_thumbnail(solid_image(1920, 1080, 255, 0, 0));
  // 64 columns by 36 rows, one grey byte each, make 2304. Pure red gives 0.2126 * 255 = 54.213.
  ASSERT_EQ(thumbnail.size(), 2304u);
  EXPECT_TRUE(
      std::all_of(thumbnail.begin(), thumbnail.end(), [](std::uint8_t g) { return g == 54; }));  // 54.213

  // The aspect ratio is not kept: a 7x3 picture is stretched to the same 64x36. The grey is 2.126
  // + 143.04 + 2.166 = 147.33.
  thumbnail = screenshot_thumbnail(solid_image(7, 3, 10, 200, 30));  // grown, not only shrunk
  EXPECT_TRUE(
      std::all_of(thumbnail.begin(), thumbnail.end(), [](std::uint8_t g) { return g == 147; }));  // 147.3

  // Left half white, right half black: the left columns white, the right black, a blend at the seam.
  CapturedImage halves = solid_image(1280, 720, 0, 0, 0);
  // Fills the first 640 pixels of each row with 255 in all four channels, so alpha stays opaque.
  for (std::uint32_t y = 0; y < 720; ++y)
    std::fill_n(halves.rgba.begin() + y * 1280 * 4, 640 * 4, 255);
  thumbnail = screenshot_thumbnail(halves);
  for (std::uint32_t y = 0; y < kThumbnailHeight; ++y) {
    // One thumbnail column covers 1280 / 64 = 20 pixels, so the seam falls between columns 31 and
    // 32. Those two may be blended and are left out; columns 30 and 33 must already be pure.
    EXPECT_EQ(thumbnail[y * 64 + 0], 255);
    EXPECT_EQ(thumbnail[y * 64 + 30], 255);
    EXPECT_EQ(thumbnail[y * 64 + 33], 0);
    EXPECT_EQ(thumbnail[y * 64 + 63], 0);
  }
}

// The screen counts as changed when one byte differs by more than 20 or when the mean difference
// is above 1. A small spot is caught by the first rule, a faint change of the whole picture by the
// second. Differences count in both directions, and a missing or differently sized previous
// thumbnail counts as a change.
TEST(Screenshot, ScreenChangedByMeanOrLargestDifference) {
  const std::vector<std::uint8_t> base(2304, 100);
  // Works on a copy, so one case cannot alter the base of another.
  auto with = [&](std::function<void(std::vector<std::uint8_t>&)> change) {
    auto copy = base;
    change(copy);
    return copy;
  };
  struct Case {
    std::string name;
    std::optional<std::vector<std::uint8_t>> previous;
    std::vector<std::uint8_t> current;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"no previous", std::nullopt, base, true},
      {"equal", base, base, false},
      {"one byte by 21", base, with([](auto& t) { t[5] = 121; }), true},
      {"one byte by 20", base, with([](auto& t) { t[5] = 80; }), false},
      {"all bytes by 1", base, std::vector<std::uint8_t>(2304, 101), false},
      {"all bytes by 2", base, std::vector<std::uint8_t>(2304, 98), true},
      {"mean just above 1", base, with([](auto& t) {
         // The differences add up to 2303 + 2 = 2305, and 2305 / 2304 is just above the limit,
         // whereas a difference of exactly 1 everywhere is not enough.
         std::fill(t.begin(), t.end(), 101);
         t[0] = 102;
       }),
       true},
      {"other length", base, std::vector<std::uint8_t>(10, 100), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screen_changed(c.previous, c.current), c.changed) << c.name;
}

TEST(Screenshot, CaptureAndEncodeTakesThePlatformsScreen) {
  FakePlatform platform;
  // No screen has been pushed yet, so the capture fails, and its message comes through unchanged.
  EXPECT_EQ(capture_and_encode(platform, 1920).error().message(), "no monitor found");
  platform.push_screen(solid_image(3840, 2160, 0, 0, 255));
  const auto shot = capture_and_encode(platform, 1920);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1920u);
  EXPECT_DOUBLE_EQ(shot->scale, 0.5);
  platform.fail("capture_screen", Error("screen capture failed"), 1);
  EXPECT_EQ(capture_and_encode(platform, 1920).error().message(), "screen capture failed");
  // The failure was set for one call, so the next capture succeeds and gets the last screen again.
  EXPECT_TRUE(capture_and_encode(platform, 1920));
}

}  // namespace
}  // namespace kivo::testing
