// Token protection on Linux: a random key kept in the desktop's Secret Service (through libsecret) seals
// the token file with libsodium's secretbox. Without a reachable secret service every call fails, and the
// caller keeps the tokens in memory only.
#pragma once

#include <memory>

#include "platform/data_protection.h"

namespace kivo {

std::shared_ptr<DataProtection> make_secret_service_protection();

}  // namespace kivo
