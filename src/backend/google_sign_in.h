// Google sign-in: the backend conducts the exchange with Google; kivo opens a loopback listener, has the
// backend name the sign-in page, opens it in the default browser, takes the browser's final request on
// the listener, checks the state, trades the code for a token pair, stores it and fetches the account.
#pragma once

#include <chrono>
#include <string_view>

#include "backend/records.h"
#include "context/app.h"
#include "runtime/runtime.h"
#include "util/error.h"

namespace kivo {

// How long the listener waits for the browser, from the moment the sign-in page was opened.
inline constexpr std::chrono::seconds kSignInTimeout{300};
inline constexpr std::string_view kSignInNotVerified = "Sign-in could not be verified — please try again.";

// The whole flow; the signed-in account, or the message the web UI shows. Tokens are stored only once the
// code was traded; a failure before that leaves the pair in force untouched.
Task<Result<AccountInfo>> run_google_sign_in(const App& app, Clock::duration timeout = kSignInTimeout);

}  // namespace kivo
