/*
 * Computes and checks the keyed hashes with which the two ends of the bridge show that they hold
 * the same token. Nonces and proofs share one written form, so hex_of writes both and kHexDigits
 * measures both. pairing_proof_matches vets its inputs, recomputes the proof through pairing_proof
 * and compares the two texts.
 */
#include "browser/pairing_proof.h"

#include <array>

#include <sodium.h>

namespace kivo {
namespace {

constexpr std::size_t kNonceBytes = 32;
constexpr std::size_t kHexDigits = 2 * crypto_auth_hmacsha256_BYTES;
static_assert(kNonceBytes == crypto_auth_hmacsha256_BYTES, "nonces and proofs are written alike");

// The static runs sodium_init once, even when several threads call; it returns 1 if the library
// was already set up, so 0 and above count as ready.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string hex_of(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex also writes a closing zero byte: 32 bytes need room for 65 characters, and
  // pop_back leaves 64.
  std::string hex(2 * size + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

void hash_text(crypto_auth_hmacsha256_state& state, std::string_view text) {
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

std::string_view pairing_label(PairingSide side) {
  return side == PairingSide::program ? "kivo bridge pairing: program" : "kivo bridge pairing: extension";
}

std::string new_pairing_nonce() {
  (void)sodium_ready();
  std::array<unsigned char, kNonceBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return hex_of(bytes.data(), bytes.size());
}

bool is_pairing_nonce(std::string_view text) {
  if (text.size() != kHexDigits) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string pairing_proof(std::string_view token, PairingSide side, std::string_view extension_nonce,
                          std::string_view program_nonce) {
  (void)sodium_ready();
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  hash_text(state, pairing_label(side));
  hash_text(state, "\n");
  hash_text(state, extension_nonce);
  hash_text(state, "\n");
  hash_text(state, program_nonce);
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The state is derived from the token, so it is wiped before its stack memory is reused.
  sodium_memzero(&state, sizeof state);
  return hex_of(mac.data(), mac.size());
}

bool pairing_proof_matches(std::string_view token, PairingSide side, std::string_view extension_nonce,
                           std::string_view program_nonce, std::string_view given) {
  if (token.empty() || !is_pairing_nonce(extension_nonce) || !is_pairing_nonce(program_nonce)) return false;
  // sodium_memcmp below reads kHexDigits bytes from both texts, so a shorter `given` has to be
  // turned away first.
  if (given.size() != kHexDigits) return false;
  const std::string expected = pairing_proof(token, side, extension_nonce, program_nonce);
  return sodium_memcmp(expected.data(), given.data(), kHexDigits) == 0;
}

}  // namespace kivo
