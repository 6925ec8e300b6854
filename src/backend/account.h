// The account commands: whether someone is signed in, the account and its usage, renaming, signing out.
// Nothing is cached; every call asks the backend afresh.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "backend/records.h"
#include "context/app.h"
#include "runtime/runtime.h"
#include "util/error.h"
#include "util/time.h"

namespace kivo {

// auth_status tries this often, this far apart, before it answers as if signed out.
inline constexpr int kAuthStatusAttempts = 4;
inline constexpr std::chrono::milliseconds kAuthStatusRetryDelay{1500};

struct AuthStatusTimings {
  int attempts = kAuthStatusAttempts;
  Clock::duration retry_delay = kAuthStatusRetryDelay;
};

// GET /me: the signed-in account, or the message of the authorised request or of the decode.
Task<Result<AccountInfo>> fetch_account(const App& app);
// GET /usage.
Task<Result<UsageInfo>> fetch_usage(const App& app);
// PATCH /me with {"name": name}, the name exactly as given.
Task<Result<AccountInfo>> update_account_name(const App& app, std::string name);

// The account, or none when nobody is signed in, the session ended ("Please sign in again.") or the
// backend could not answer in any attempt (the stored pair stays). Never fails.
Task<std::optional<AccountInfo>> auth_status(const App& app, AuthStatusTimings timings = {});

// Tells the backend to forget the refresh token (whatever it answers, or whether it answers), then signs
// out locally. Fails only when no HTTP client can be built, and then signs nothing out.
Task<Status> auth_logout(const App& app);

}  // namespace kivo
