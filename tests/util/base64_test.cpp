/*
 * Checks that encoding and decoding undo each other, and that the decoder refuses text an encoder
 * would not have written, with its exact messages.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
  std::string bytes;
  // Lengths 0 to 69 take in each remainder modulo 3, and so each amount of padding.
  for (int i = 0; i < 70; ++i) {
    const std::string encoded = base64_encode(bytes);
    EXPECT_EQ(encoded.size() % 4, 0u);
    const auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, bytes);
    // The values wrap around as bytes and pass 127, so the data is not just ASCII.
    bytes.push_back(static_cast<char>(i * 37 + 200));
  }
  EXPECT_EQ(base64_encode("signature"), "c2lnbmF0dXJl");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
}

TEST(Base64, RefusesWhatIsNotCanonicalBase64) {
  // In "YWJ=", J stands for 9, binary 001001. Its last two bits belong to no byte and must be
  // zero.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"YWI", "Invalid padding"},    // a short last quantum needs its "="
      {"YWI==", "Invalid padding"},  // too much of it
      {"YW=I", "Invalid padding"},   // padding inside the data
      {"YQ===", "Invalid padding"},
      {"Y", "Invalid input length"},
      {"YWJj\n", "Invalid symbol 10, offset 4."},
      {"YW-j", "Invalid symbol 45, offset 2."},
      {"YWJ=", "Invalid last symbol 74, offset 2."},  // bits that an encoder leaves zero
  };
  for (const auto& c : cases) {
    const auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kivo
