/*
 * Seals and opens byte strings with a secret key that is fetched from the key source on first need
 * and then kept in memory. protect and unprotect both go through key(), whose mutex guards the
 * cached copy; the encryption itself runs outside the lock. The two must agree on the layout:
 * magic, nonce, box.
 */
#include "platform/secretbox_protection.h"

#include <sodium.h>

namespace kivo {

namespace {

constexpr std::string_view kMagic = "KVS1";

// sodium_init gives 0 on success and 1 when it was already done, so only a negative result is a
// failure. The outcome of the first call is remembered.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

SecretboxProtection::SecretboxProtection(SecretKeySource source) : source_(std::move(source)) {}

SecretboxProtection::~SecretboxProtection() {
  if (key_) sodium_memzero(key_->data(), key_->size());
}

std::string SecretboxProtection::random_key() {
  (void)sodium_ready();
  std::string key(kSecretKeyBytes, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

// The lock is held while the source runs, so two first calls cannot both create a key. A missing
// key or one of the wrong size is not cached, and the next call asks the source again.
Result<std::optional<std::string>> SecretboxProtection::key(bool create) {
  std::lock_guard lock(mutex_);
  if (key_) return key_;
  KIVO_TRY(auto found, source_(create));
  if (found && found->size() != kSecretKeyBytes) return Error("the stored token key has the wrong size");
  key_ = found;
  return found;
}

Result<std::string> SecretboxProtection::protect(std::string_view plain) {
  if (!sodium_ready()) return Error("cannot initialise libsodium");
  KIVO_TRY(auto secret, key(/*create=*/true));
  if (!secret) return Error("no token key could be stored");
  // 4 bytes of magic, 24 of nonce and 16 of authentication tag: 10 plain bytes give 54 sealed
  // ones, and an empty text gives 44.
  std::string sealed(kMagic.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
                     '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  std::copy(kMagic.begin(), kMagic.end(), out);
  unsigned char* nonce = out + kMagic.size();
  // A fresh nonce for each call: using one twice under the same key would break secretbox's
  // secrecy.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(secret->data()));
  return sealed;
}

Result<std::string> SecretboxProtection::unprotect(std::string_view sealed) {
  if (!sodium_ready()) return Error("cannot initialise libsodium");
  const std::size_t overhead = kMagic.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  if (sealed.size() < overhead || !sealed.starts_with(kMagic)) return Error("the data is not sealed");
  // Does not create a key, since a new one could not open data sealed earlier.
  KIVO_TRY(auto secret, key(/*create=*/false));
  if (!secret) return Error("no token key is stored");
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* nonce = in + kMagic.size();
  const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
  const std::size_t box_size = sealed.size() - kMagic.size() - crypto_secretbox_NONCEBYTES;
  // Cannot wrap below zero, because the size check above leaves at least the tag in the box. For
  // 54 sealed bytes the box has 26 and the plain text 10.
  std::string plain(box_size - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, box_size, nonce,
                                 reinterpret_cast<const unsigned char*>(secret->data())) != 0) {
    return Error("the sealed data does not open with this user's key");
  }
  return plain;
}

}  // namespace kivo
