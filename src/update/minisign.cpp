/*
 * Decodes minisign keys and signatures and checks a message against them. The decode functions
 * strip the outer base64 and pass the text to the parse functions, which split it into lines and
 * cut fixed-size fields from the decoded bytes. verify_minisign then compares key ids, checks the
 * file's signature, and last checks the global signature over the trusted comment. Success needs
 * all three.
 */
#include "update/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "util/base64.h"
#include "util/utf8.h"

namespace kivo {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Algorithm mark, key id and key make 42 bytes; with a 64-byte signature in place of the key, the
// sum below is 74.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// The static runs sodium_init once, even with concurrent callers. It returns 1 when the library
// was already initialised, so only a negative result is a failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Error encoding_error() {
  return Error(std::string(kMinisignEncodingError));
}

// The lines of `text` without their LF or CR LF; blank lines at the end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // The views point into text, which must outlive them. "a\r\nb\n\n" gives "a", "b" and an empty
    // line that is dropped below; a blank line between others stays and upsets the callers' line
    // count.
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  return lines;
}

// The bytes of one base64 line of exactly `size` bytes.
Result<std::string> decode_line(std::string_view line, std::size_t size) {
  // The exact size is what keeps the callers' substr and copy_bytes calls within bounds.
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != size) return encoding_error();
  return bytes;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Copies N bytes without looking at the size of bytes, so callers must pass at least N.
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return encoding_error();
  KIVO_TRY(const auto bytes, decode_line(lines[1], kKeyBytes));
  // A key has only the "Ed" mark, whichever of the two kinds of signature it is used with.
  if (bytes.substr(0, 2) != "Ed") return Error(std::string(kMinisignAlgorithmError));
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(bytes).substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return encoding_error();
  KIVO_TRY(const auto bytes, decode_line(lines[1], kSignatureBytes));
  KIVO_TRY(const auto global, decode_line(lines[3], 64));
  MinisignSignature signature;
  // The two marks differ only in the case of one letter, so the comparison must stay
  // case-sensitive.
  const std::string_view algorithm = std::string_view(bytes).substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm == "Ed") {
    signature.prehashed = false;
  } else {
    return Error(std::string(kMinisignAlgorithmError));
  }
  copy_bytes(signature.key_id, std::string_view(bytes).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(bytes).substr(10, 64));
  // Kept byte for byte after the prefix, because the global signature covers exactly this text;
  // trimming it would make verification fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(signature.global_signature, global);
  return signature;
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text) {
  auto text = base64_decode(base64_text);
  if (!text) return encoding_error();
  return parse_minisign_public_key(*text);
}

Result<MinisignSignature> decode_minisign_signature(std::string_view base64_text) {
  KIVO_TRY(const auto text, base64_decode(base64_text));
  // Checked here so that a wrong value gets a message saying what is expected, not the bare
  // encoding error of the parser.
  if (!utf8_valid(text)) {
    return make_error(
        "the signature {} does not decode to text: it must be the base64 encoding of the installer's "
        "whole minisign signature file",
        base64_text);
  }
  return parse_minisign_signature(text);
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       const MinisignMessageReader& read) {
  if (!sodium_ready()) return Error("the cryptography library could not be started");
  // Compared before the first read, so a signature from another key is reported without going
  // through the file. The id is only a label; the proof comes from the signature checks below.
  if (key.key_id != signature.key_id) return Error(std::string(kMinisignKeyMismatch));

  bool valid = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // No key is passed, and the output is 64 bytes long, as the signature was made over that plain
    // digest. The file is hashed piece by piece and never held whole.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    for (;;) {
      KIVO_TRY(const auto piece, read());
      if (!piece) break;
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece->data()), piece->size());
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    valid = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                        key.key.data()) == 0;
  } else {
    // The legacy form signs the file itself and the call needs it in one block, so memory use
    // grows with the file's size.
    std::string message;
    for (;;) {
      KIVO_TRY(const auto piece, read());
      if (!piece) break;
      message += *piece;
    }
    valid = crypto_sign_verify_detached(signature.signature.data(),
                                        reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), key.key.data()) == 0;
  }
  if (!valid) return Error(std::string(kMinisignVerificationFailed));

  // The trusted comment is signed together with the signature it accompanies.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  // The order is fixed: the 64 signature bytes first, then the comment, without its prefix or line
  // end.
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    return Error(std::string(kMinisignVerificationFailed));
  }
  return {};
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view message) {
  // Hands the message over once and then reports the end; without the flag the reading loop would
  // never stop. An empty message is delivered as one empty piece.
  bool delivered = false;
  return verify_minisign(key, signature, [&]() -> Result<std::optional<std::string>> {
    if (delivered) return std::optional<std::string>();
    delivered = true;
    return std::optional<std::string>(std::string(message));
  });
}

}  // namespace kivo
