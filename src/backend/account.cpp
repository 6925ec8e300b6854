/*
 * Runs the account calls on top of the token pair that the backend state keeps. The fetches and
 * the rename go through authorized_request and decode the reply. auth_status adds waiting and
 * retries around fetch_account, while auth_logout sends its own request with the refresh token
 * before it clears the pair.
 */
#include "backend/account.h"

#include "backend/backend_state.h"
#include "backend/requests.h"

namespace kivo {

Task<Result<AccountInfo>> fetch_account(const App& app) {
  KIVO_CO_TRY(auto response, co_await authorized_request(app, HttpMethod::get, "/me"));
  co_return co_await read_record<AccountInfo>(response);
}

Task<Result<UsageInfo>> fetch_usage(const App& app) {
  KIVO_CO_TRY(auto response, co_await authorized_request(app, HttpMethod::get, "/usage"));
  co_return co_await read_record<UsageInfo>(response);
}

Task<Result<AccountInfo>> update_account_name(const App& app, std::string name) {
  Json body = Json::object();
  body["name"] = std::move(name);
  KIVO_CO_TRY(auto response, co_await authorized_request(app, HttpMethod::patch, "/me", std::move(body)));
  co_return co_await read_record<AccountInfo>(response);
}

Task<std::optional<AccountInfo>> auth_status(const App& app, AuthStatusTimings timings) {
  // Without this wait, a check right after launch could find no token yet and answer as if signed
  // out.
  co_await tokens_loaded(app);
  if (!current_access_token(app)) co_return std::nullopt;
  for (int attempt = 1;; ++attempt) {
    auto account = co_await fetch_account(app);
    if (account) co_return std::move(*account);
    // An ended session cannot be cured by retrying, so it answers at once; other failures, a bad
    // decode included, use up an attempt.
    if (account.error().message() == kSignInAgain) co_return std::nullopt;
    // The last attempt returns before the sleep: by default 4 attempts pause 3 times for 1.5 s,
    // 4.5 s in all.
    if (attempt >= timings.attempts) co_return std::nullopt;
    co_await sleep_for(timings.retry_delay);
  }
}

Task<Status> auth_logout(const App& app) {
  const std::string base_url = backend_base_url(app);
  co_await tokens_loaded(app);
  if (const auto refresh_token = current_refresh_token(app)) {
    KIVO_CO_TRY(auto client, new_http_client());
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = base_url + "/auth/logout";
    // With `replace`, invalid UTF-8 in the token becomes U+FFFD instead of making dump throw.
    request.body =
        Json{{"refresh_token", *refresh_token}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.headers.emplace_back("Content-Type", "application/json");
    // Whatever the backend answers, or whether it can be reached, the user is signed out here; the reply's
    // body is never read.
    [[maybe_unused]] auto ignored = co_await std::move(client).send(std::move(request));
  }
  co_await set_tokens(app, std::nullopt);
  co_return Status();
}

}  // namespace kivo
