#include "backend/google_sign_in.h"

#include <functional>

#include <fmt/format.h>

#include "backend/account.h"
#include "backend/backend_state.h"
#include "backend/loopback_listener.h"
#include "backend/requests.h"
#include "runtime/blocking.h"
#include "util/log.h"

namespace kivo {

namespace {

// POST {base}{path} with `body` and no bearer token; the reply body read as a T.
template <typename T>
Task<Result<T>> post_without_token(const std::string& base_url, std::string path, Json body) {
  KIVO_CO_TRY(auto response, co_await send_backend_request(base_url, std::move(path), std::nullopt,
                                                           HttpMethod::post, std::move(body)));
  if (response.status() < 200 || response.status() > 299) {
    co_return Error(co_await backend_error_message(response));
  }
  co_return co_await read_record<T>(response);
}

// The failure of an opener that could not open the sign-in page.
Error opener_failure(const Error& error) {
  return Error(fmt::format("could not open your browser for sign-in: {}", error.message()), error);
}

// Opens `url` in the default browser. The opener may wait for the main thread: it runs off the runtime's
// threads. An opener that starts and then ends unsuccessfully (a browser that refuses to run) is told to
// `on_failure`, which ends the sign-in.
Task<Status> open_in_browser(Shell& shell, std::string url, std::function<void(Error)> on_failure) {
  // Where the browser is sent, so that the page can be opened by hand when no browser shows up.
  log_line("backend", fmt::format("opening the sign-in page in the browser: {}", url));
  // A named callable: g++ 12 destroys a lambda temporary passed straight into a coroutine twice.
  const auto open = [&shell, url, on_failure]() -> Status {
    return shell.open_url(url, [on_failure](Status ended) {
      if (!ended) on_failure(opener_failure(ended.error()));
    });
  };
  auto opened = co_await run_blocking(open);
  if (opened) co_return Status();
  co_return opener_failure(opened.error());
}

// What the browser brought back, with the state the backend issued for it.
struct BrowserReturn {
  SignInCallback callback;
  std::string expected_state;
};

// The listener, the start call, the browser and the wait for its return; the listener is closed when
// this ends.
Task<Result<BrowserReturn>> sign_in_in_browser(const App& app, const std::string& base_url,
                                               Clock::duration timeout) {
  KIVO_CO_TRY(auto listener, LoopbackListener::open(app.executor()));
  KIVO_CO_TRY(const std::uint16_t port, listener->port());
  Json start_body = Json::object();
  start_body["redirect_uri"] = fmt::format("http://127.0.0.1:{}", port);
  KIVO_CO_TRY(GoogleStartResponse start, co_await post_without_token<GoogleStartResponse>(
                                             base_url, "/auth/google/start", std::move(start_body)));

  KIVO_CO_TRY_STATUS(co_await open_in_browser(app.shell(), start.auth_url, listener->failer()));

  const std::string website_base = website_base_url(app);
  const Clock::time_point deadline = Clock::now() + timeout;
  KIVO_CO_TRY(SignInCallback callback, co_await listener->wait_for_callback(deadline, website_base));
  co_return BrowserReturn{std::move(callback), std::move(start.state)};
}

}  // namespace

Task<Result<AccountInfo>> run_google_sign_in(const App& app, Clock::duration timeout) {
  const std::string base_url = backend_base_url(app);
  KIVO_CO_TRY(const BrowserReturn returned, co_await sign_in_in_browser(app, base_url, timeout));
  if (returned.callback.state != returned.expected_state) co_return Error(std::string(kSignInNotVerified));

  Json exchange_body = Json::object();
  exchange_body["state"] = returned.callback.state;
  exchange_body["code"] = returned.callback.code;
  KIVO_CO_TRY(AuthTokens tokens, co_await post_without_token<AuthTokens>(base_url, "/auth/google/exchange",
                                                                         std::move(exchange_body)));
  co_await set_tokens(app, std::move(tokens));
  co_return co_await fetch_account(app);
}

}  // namespace kivo
