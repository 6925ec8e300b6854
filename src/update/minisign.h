// Minisign signatures, verified with libsodium: public key and signature files, the key id check, the
// Ed25519 signature over the BLAKE2b-512 digest of the file ("ED") or over the file itself (the legacy
// "Ed"), and the global signature that binds the trusted comment to it.
//
// A public key file:   untrusted comment: <text>
//                      base64("Ed" + key id (8 bytes) + Ed25519 public key (32 bytes))
// A signature file:    untrusted comment: <text>
//                      base64("ED" or "Ed" + key id (8 bytes) + signature (64 bytes))
//                      trusted comment: <text>
//                      base64(Ed25519 signature of the signature bytes followed by the trusted comment)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo {

inline constexpr std::string_view kMinisignEncodingError = "Invalid encoding in minisign data";
inline constexpr std::string_view kMinisignAlgorithmError = "Unexpected signature algorithm";
inline constexpr std::string_view kMinisignKeyMismatch =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kMinisignVerificationFailed = "The signature verification failed";

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": signed over the BLAKE2b-512 digest of the file
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file or of a signature file, as above (lines end with LF or CR LF).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The base64 encoding of a whole public key file, as the deployment configures it.
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text);
// The base64 encoding of a whole signature file, as a release names it. Errors: the base64 decoder's
// message; a text that is not UTF-8; then those of parse_minisign_signature.
Result<MinisignSignature> decode_minisign_signature(std::string_view base64_text);

// The signed file, read piece by piece: the next piece, or none at its end.
using MinisignMessageReader = std::function<Result<std::optional<std::string>>()>;

// Checks that `signature` was made by `key` over the file `read` delivers, and that its trusted comment is
// the one signed with it. Errors: kMinisignKeyMismatch, kMinisignVerificationFailed, or the reader's.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       const MinisignMessageReader& read);
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view message);

}  // namespace kivo
