#include "platform/linux/secret_service_protection.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include "backend/secretbox_protection.h"

namespace kivo {

namespace {

const SecretSchema* token_key_schema() {
  static const SecretSchema schema = {
      "com.vandrel.kivo.TokenKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

constexpr const char* kPurpose = "tokens";

Error take_error(GError* error, std::string_view context) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return Error(std::string(context), Error(std::move(text)));
}

std::string to_base64(const std::string& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

Result<std::optional<std::string>> secret_service_key(bool create) {
  GError* error = nullptr;
  gchar* stored =
      secret_password_lookup_sync(token_key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error) return take_error(error, "secret service unavailable");
  if (stored) {
    auto key = from_base64(stored);
    secret_password_free(stored);
    if (key) return key;
    if (!create) return std::optional<std::string>();
  }
  if (!create) return std::optional<std::string>();
  std::string key = SecretboxProtection::random_key();
  std::string text = to_base64(key);
  const gboolean saved =
      secret_password_store_sync(token_key_schema(), SECRET_COLLECTION_DEFAULT, "kivo token key",
                                 text.c_str(), nullptr, &error, "purpose", kPurpose, nullptr);
  sodium_memzero(text.data(), text.size());
  if (!saved || error) return take_error(error, "cannot store the token key in the secret service");
  return std::optional<std::string>(std::move(key));
}

}  // namespace

std::shared_ptr<DataProtection> make_secret_service_protection() {
  return std::make_shared<SecretboxProtection>(&secret_service_key);
}

}  // namespace kivo
