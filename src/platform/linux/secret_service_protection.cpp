/*
 * Supplies a SecretboxProtection with a callback that fetches its key from the desktop's secret
 * service. The key is stored there as base64 text under one fixed attribute, so lookup and store
 * must use the same schema and purpose to meet on the same item. With create false a missing key
 * comes back as an empty optional, not as an error; with create true a new random key is stored
 * first and then returned.
 */
#include "platform/linux/secret_service_protection.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include "platform/secretbox_protection.h"
#include "util/base64.h"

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

// Takes ownership of the GError: its message is copied before the free. A null error still gives a
// usable Error, which covers a store that returns false without setting one.
Error take_error(GError* error, std::string_view context) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return Error(std::string(context), Error(std::move(text)));
}

Result<std::optional<std::string>> secret_service_key(bool create) {
  GError* error = nullptr;
  gchar* stored =
      secret_password_lookup_sync(token_key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error) return take_error(error, "secret service unavailable");
  if (stored) {
    auto key = base64_decode(stored);
    secret_password_free(stored);
    if (key) return std::optional<std::string>(std::move(*key));
    // Text that does not decode counts as no key; with create set, control falls through and a new
    // key is stored under the same attributes.
    if (!create) return std::optional<std::string>();
  }
  if (!create) return std::optional<std::string>();
  std::string key = SecretboxProtection::random_key();
  std::string text = base64_encode(key);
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
