// Data protection with a secret key: libsodium's secretbox (XSalsa20-Poly1305) under a 32-byte key that a
// key source keeps elsewhere (on Linux, the desktop's Secret Service). Sealed form: the magic "KVS1",
// a random 24-byte nonce, then the box.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/data_protection.h"

namespace kivo {

// Gives the key; with `create`, makes and stores a new random one when none is kept yet. A key source
// that cannot be reached fails; one that holds no key (and may not create one) gives none.
using SecretKeySource = std::function<Result<std::optional<std::string>>(bool create)>;

inline constexpr std::size_t kSecretKeyBytes = 32;

class SecretboxProtection : public DataProtection {
 public:
  explicit SecretboxProtection(SecretKeySource source);
  ~SecretboxProtection() override;

  Result<std::string> protect(std::string_view plain) override;
  Result<std::string> unprotect(std::string_view sealed) override;

  // A new random key of kSecretKeyBytes bytes.
  static std::string random_key();

 private:
  Result<std::optional<std::string>> key(bool create);

  SecretKeySource source_;
  std::mutex mutex_;
  std::optional<std::string> key_;  // cached once found
};

}  // namespace kivo
