/*
 * Checks that minisign public keys and signatures decode, and that a file's contents are accepted
 * only when they match both. The fixture writes a small script and signs it; the encoded signature
 * is decoded first, and the parsed result is then verified against the contents, given whole or in
 * pieces. Both signature forms, prehashed and legacy, go through this path. Refusals are compared
 * by exact message, so rewording an error in the decoder or verifier means changing the tables
 * here too.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "support/temp_dir.h"
#include "update_rig.h"
#include "util/base64.h"

namespace kivo {
namespace {

using testing::read_text_file;
using testing::SigningKey;
using testing::TempDir;
using testing::write_text_file;

class MinisignTest : public ::testing::Test {
 protected:
  MinisignTest() : key(dir / "key"), other_key(dir / "other") {
    write_text_file(file, "#!/bin/sh\necho installing\n");
  }

  // Takes the key and signature still encoded and chains both decodes with the check, so a test
  // gets a single Status whichever step refuses.
  Status verify_file(const std::string& public_key, const std::string& signature_base64,
                     std::string_view contents) {
    KIVO_TRY(const auto parsed_key, decode_minisign_public_key(public_key));
    KIVO_TRY(const auto signature, decode_minisign_signature(signature_base64));
    return verify_minisign(parsed_key, signature, contents);
  }

  // Members are initialised in the order they are declared, and the file and both keys are built
  // from paths under `dir`, so it has to stay first. It is also destroyed last, after the keys.
  TempDir dir;
  std::filesystem::path file = dir / "installer";
  SigningKey key;
  SigningKey other_key;
};

TEST_F(MinisignTest, AcceptsBothFormsOfTheSigningKey) {
  const std::string contents = read_text_file(file);
  for (const bool legacy : {false, true}) {
    const auto signature = key.signature(file, legacy);
    auto parsed = decode_minisign_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tfile:installer");
    const auto verified = verify_file(key.public_key(), signature, contents);
    // The streamed text is evaluated only when the expectation fails, so `error()` is not called
    // on a result that succeeded.
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error().message();
  }
}

TEST_F(MinisignTest, ReadsTheFileInPiecesForEitherForm) {
  const std::string contents = read_text_file(file);
  const auto parsed_key = *decode_minisign_public_key(key.public_key());
  for (const bool legacy : {false, true}) {
    const auto signature = *decode_minisign_signature(key.signature(file, legacy));
    // Declared inside the loop so that the second form reads from the start again.
    std::size_t at = 0;
    // The verifier pulls pieces until it gets an empty optional. The 26 bytes of the script arrive
    // as eight pieces of 3 and a last one of 2, so the piece borders fall at no round size.
    const auto verified = verify_minisign(parsed_key, signature, [&]() -> Result<std::optional<std::string>> {
      // Without this test `substr` at the very end would return an empty string, which is a piece
      // and not the end, and the reader would never finish.
      if (at >= contents.size()) return std::optional<std::string>();
      const std::string piece = contents.substr(at, 3);
      at += piece.size();
      return std::optional<std::string>(piece);
    });
    EXPECT_TRUE(verified) << verified.error().message();
  }
}

TEST_F(MinisignTest, RefusesWhatTheKeyDidNotSign) {
  const std::string contents = read_text_file(file);
  const auto signature = key.signature(file);
  const auto legacy_signature = key.signature(file, /*legacy=*/true);
  std::string flipped = contents;
  // Turns the 'b' of "/bin" into 'c': one bit differs and the length stays the same.
  flipped[3] ^= 0x01;

  // The trusted comment changed after signing: its global signature no longer matches.
  std::string text = key.signature_text(file);
  const auto comment = text.find("timestamp:1700000000");
  ASSERT_NE(comment, std::string::npos);
  // Both stamps are 20 characters long, so only digits change and the text keeps its layout.
  text.replace(comment, 20, "timestamp:1800000000");
  const auto altered_comment = base64_encode(text);

  // Each case spoils one thing and leaves the rest valid. Another key has its own error, distinct
  // from the failed verification that altered contents or an altered comment give.
  const struct {
    std::string name;
    std::string public_key;
    std::string signature;
    std::string contents;
    std::string_view error;
  } cases[] = {
      {"altered file", key.public_key(), signature, flipped, kMinisignVerificationFailed},
      {"altered file, legacy form", key.public_key(), legacy_signature, flipped, kMinisignVerificationFailed},
      {"truncated file", key.public_key(), signature, contents.substr(0, contents.size() - 1),
       kMinisignVerificationFailed},
      {"longer file", key.public_key(), signature, contents + "\n", kMinisignVerificationFailed},
      {"empty file", key.public_key(), signature, "", kMinisignVerificationFailed},
      {"another key", other_key.public_key(), signature, contents, kMinisignKeyMismatch},
      {"altered trusted comment", key.public_key(), altered_comment, contents, kMinisignVerificationFailed},
  };
  for (const auto& c : cases) {
    const auto verified = verify_file(c.public_key, c.signature, c.contents);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().message(), c.error) << c.name;
  }
}

TEST_F(MinisignTest, RefusesSignaturesThatAreNotMinisignText) {
  const std::string text = key.signature_text(file);
  // Splits at each '\n' and drops it; text after the last newline would be left out, so four lines
  // also means that the fourth one is terminated.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  // The signature line with its algorithm replaced.
  std::string raw = *base64_decode(lines[1]);
  raw[0] = 'X';
  const std::string other_algorithm =
      lines[0] + "\n" + base64_encode(raw) + "\n" + lines[2] + "\n" + lines[3] + "\n";

  // The first three cases fail before any minisign line is looked at: the space in "not base64!"
  // is byte 32 at offset 3, the second has a '=' after twelve complete symbols, and the third
  // decodes to bytes that are not UTF-8. The later ones are proper base64 of text with the wrong
  // shape, up to the last, where only the algorithm is wrong.
  const struct {
    std::string name;
    std::string signature;  // as the release carries it
    std::string error;
  } cases[] = {
      {"not base64", "not base64!", "Invalid symbol 32, offset 3."},
      {"bad padding", "c2lnbmF0dXJl=", "Invalid padding"},
      {"not text", base64_encode("\xff\xfe\x01"),
       "the signature //4B does not decode to text: it must be the base64 encoding of the installer's whole "
       "minisign signature file"},
      {"a web page", base64_encode("<html>signature</html>"), std::string(kMinisignEncodingError)},
      {"the signature alone", base64_encode(lines[1]), std::string(kMinisignEncodingError)},
      {"no trusted comment", base64_encode(lines[0] + "\n" + lines[1] + "\n"),
       std::string(kMinisignEncodingError)},
      {"short signature line",
       base64_encode(lines[0] + "\n" + lines[1].substr(0, 40) + "\n" + lines[2] + "\n" + lines[3] + "\n"),
       std::string(kMinisignEncodingError)},
      {"unknown algorithm", base64_encode(other_algorithm), std::string(kMinisignAlgorithmError)},
  };
  for (const auto& c : cases) {
    const auto parsed = decode_minisign_signature(c.signature);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().message(), c.error) << c.name;
  }

  // Line ends written CR LF read the same.
  std::string crlf;
  for (const auto& line : lines)
    crlf += line + "\r\n";
  EXPECT_TRUE(decode_minisign_signature(base64_encode(crlf)));
}

TEST(MinisignKey, TheBuiltInKeyIsAMinisignPublicKey) {
  const auto key = decode_minisign_public_key(kUpdaterPublicKey);
  EXPECT_TRUE(key) << key.error().message();
  // Valid base64, so the refusal comes from what it decodes to.
  EXPECT_FALSE(decode_minisign_public_key("bm90IGEga2V5"));  // "not a key"
}

}  // namespace
}  // namespace kivo
