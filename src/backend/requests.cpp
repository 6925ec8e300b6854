/*
 * Sends requests to the backend and recovers once from an access token that is refused.
 * authorized_send() waits for the stored pair, sends with its access token and, on a 401, asks
 * refresh_after_401() for another token and sends the request again. Requests that hold the same
 * refresh token share one RefreshFlight: its leader refreshes and passes the step on, the others
 * wait for it. The new pair is stored through replace_if(), so a sign-in or sign-out that happened
 * meanwhile is not overwritten. send_backend_request() and refresh_session() bypass all this.
 */
#include "backend/requests.h"

#include <fmt/format.h>

#include "backend/backend_state.h"
#include "settings/config_state.h"
#include "util/text.h"

namespace kivo {

namespace {

// Every refresh ends (the HTTP client's own time-outs bound it); this only keeps a lost wake-up finite.
constexpr auto kRefreshWaitLimit = std::chrono::hours(1);

// The fallback applies only when no ConfigState is registered. Trailing slashes go because the
// paths begin with one: a base ending in "/" plus "/memory" would otherwise hold two.
std::string setting_url(const App& app, std::string AppConfig::*member, std::string_view fallback) {
  if (auto settings = app.state<ConfigState>()) {
    return trim_trailing_slashes(settings->read([&](const AppConfig& config) { return config.*member; }));
  }
  return trim_trailing_slashes(fallback);
}

// Fills the body of one attempt into a request.
using BodyFiller = std::function<void(HttpRequest&)>;

BodyFiller json_body(std::optional<Json> body) {
  // The filler only reads its captured body, so the same one can fill the first attempt and the
  // repeat after a refresh.
  return [body = std::move(body)](HttpRequest& request) {
    if (!body) return;
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw.
    request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
    request.headers.emplace_back("Content-Type", "application/json");
  };
}

// Only a failure to get a reply is an Error here; a 401 or a 500 comes back as a response, and the
// caller must look at the status. Several parameters are references, so their targets must outlive
// the await.
Task<Result<HttpResponse>> send_with(const std::string& base_url, const std::string& path,
                                     const std::optional<std::string>& access_token, HttpMethod method,
                                     const BodyFiller& fill) {
  KIVO_CO_TRY(auto client, new_http_client());
  HttpRequest request;
  request.method = method;
  request.url = base_url + path;
  if (access_token) request.headers.emplace_back("Authorization", "Bearer " + *access_token);
  fill(request);
  auto response = co_await std::move(client).send(std::move(request));
  if (!response) co_return Error(fmt::format("cannot reach backend: {}", response.error().message()));
  co_return std::move(*response);
}

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// A reply in 200-299 as it is; any other one as its message.
Task<Result<HttpResponse>> accept(HttpResponse response) {
  if (is_success(response.status())) co_return std::move(response);
  std::string message = co_await backend_error_message(response);
  co_return Error(std::move(message));
}

RefreshStep fail_step(Error error) {
  return RefreshStep{false, {}, std::move(error)};
}

RefreshStep retry_step(std::string access_token) {
  return RefreshStep{true, std::move(access_token), {}};
}

// Signs out unless another pair than the one that failed is in force by now (a new sign-in, or a refresh
// that some other request already stored). With no pair in force it signs out again, as the rule says.
void sign_out_unless_replaced(const App& app, const std::string& failed_access_token) {
  auto state = app.state<BackendState>();
  const auto still_failed = [&](const std::optional<AuthTokens>& current) {
    return !current || current->access_token == failed_access_token;
  };
  // The file follows on the blocking pool; requests sharing this refresh are not held up by it.
  if (state && !state->replace_if(still_failed, std::nullopt)) return;
  // Also reached when no backend state is registered; when another pair is in force the function
  // has returned, as the user is still signed in.
  app.emit(kSignedOutEvent, OrderedJson(nullptr));
}

// The leader's part: one refresh, and what it means for the pair in force.
Task<RefreshStep> lead_refresh(const App& app, std::shared_ptr<BackendState> state, std::string base_url,
                               AuthTokens used) {
  RefreshOutcome outcome = co_await refresh_session(base_url, used.refresh_token);
  // A refresh that could not be completed says nothing about the pair, so it stays in force and a
  // later request can try again.
  if (outcome.kind == RefreshOutcome::Kind::failed) {
    std::string message = fmt::format(fmt::runtime(kRefreshUnreachable), outcome.message);
    co_return fail_step(Error(std::move(message)));
  }
  if (outcome.kind == RefreshOutcome::Kind::rejected) {
    sign_out_unless_replaced(app, used.access_token);
    co_return fail_step(Error(std::string(kSignInAgain)));
  }
  const std::string access_token = outcome.tokens.access_token;
  // The whole pair is compared, at the moment of replacing, so a pair from a new sign-in is left
  // alone.
  const auto still_used = [&](const std::optional<AuthTokens>& current) {
    return current && *current == used;
  };
  const bool stored = state->replace_if(still_used, outcome.tokens).has_value();
  if (stored) co_return retry_step(access_token);
  // The pair changed while the refresh ran: a sign-out (nothing is stored after it) or a new sign-in.
  auto current = state->tokens();
  if (!current) co_return fail_step(Error(std::string(kSignInAgain)));
  co_return retry_step(current->access_token);
}

// After a 401 for `used_access_token`: the access token to repeat the request with, or the failure.
Task<RefreshStep> refresh_after_401(const App& app, std::shared_ptr<BackendState> state, std::string base_url,
                                    std::string used_access_token) {
  auto current = state->tokens();
  if (!current) {
    // The pair was removed while the request was under way; set_tokens() sends the signed-out
    // event even so.
    co_await set_tokens(app, std::nullopt);
    co_return fail_step(Error(std::string(kSignInAgain)));
  }
  // Another request refreshed since this one was sent: its new pair is already in force.
  if (current->access_token != used_access_token) co_return retry_step(current->access_token);

  bool leader = false;
  auto flight = state->join_refresh(current->refresh_token, leader);
  if (!leader) {
    auto [sender, receiver] = OneShot<RefreshStep>::make(co_await asio::this_coro::executor);
    {
      std::lock_guard lock(flight->mutex);
      // The leader stores the step and takes the waiters under this same mutex, so a late joiner
      // either finds the step here or is in the list that gets it.
      if (flight->step) co_return *flight->step;
      flight->waiters.push_back(std::move(sender));
    }
    auto outcome = co_await receiver.wait(kRefreshWaitLimit);
    if (outcome.status == OneShotStatus::value) co_return std::move(*outcome.value);
    co_return fail_step(Error(fmt::format(fmt::runtime(kRefreshUnreachable), "the refresh was cancelled")));
  }

  // Waiters are told even when this task is torn down mid-refresh: their senders close with the flight.
  struct Finish {
    BackendState& state;
    std::shared_ptr<RefreshFlight> flight;
    ~Finish() {
      // Runs on the normal path too, after the explicit end_refresh() below, so that call must
      // accept a flight already ended. By then the waiters have been taken out; after an early
      // end, clearing them closes the senders and wakes the waiting requests.
      state.end_refresh(flight);
      std::lock_guard lock(flight->mutex);
      flight->waiters.clear();
    }
  } finish{*state, flight};

  RefreshStep step = co_await lead_refresh(app, state, std::move(base_url), *current);
  // Ended before the step is handed out, so a request that arrives from now on does not join a
  // finished refresh.
  state->end_refresh(flight);
  std::vector<OneShot<RefreshStep>::Sender> waiters;
  {
    std::lock_guard lock(flight->mutex);
    flight->step = step;
    waiters.swap(flight->waiters);
  }
  for (auto& waiter : waiters)
    waiter.send(step);
  co_return step;
}

Task<Result<HttpResponse>> authorized_send(const App& app, HttpMethod method, std::string path,
                                           BodyFiller fill) {
  co_await tokens_loaded(app);
  auto state = app.state<BackendState>();
  auto tokens = state ? state->tokens() : std::nullopt;
  // This return also covers a missing backend state, so state is not null from here on.
  if (!tokens) co_return Error(std::string(kNotSignedIn));
  // Read once, so that both attempts and the refresh go to the same backend even if the setting
  // changes meanwhile.
  const std::string base_url = backend_base_url(app);

  KIVO_CO_TRY(auto first, co_await send_with(base_url, path, tokens->access_token, method, fill));
  if (first.status() != 401) co_return co_await accept(std::move(first));
  { HttpResponse dropped = std::move(first); }  // its body is never read

  RefreshStep step = co_await refresh_after_401(app, state, base_url, tokens->access_token);
  if (!step.retry) co_return std::move(step.error);

  KIVO_CO_TRY(auto second, co_await send_with(base_url, path, step.access_token, method, fill));
  if (second.status() == 401) {
    { HttpResponse dropped = std::move(second); }
    // Even the second token was refused. There is no third attempt; the user is signed out unless
    // yet another pair is in force.
    sign_out_unless_replaced(app, step.access_token);
    co_return Error(std::string(kSignInAgain));
  }
  co_return co_await accept(std::move(second));
}

}  // namespace

std::string backend_base_url(const App& app) {
  return setting_url(app, &AppConfig::backend_url, kDefaultBackendUrl);
}

std::string website_base_url(const App& app) {
  return setting_url(app, &AppConfig::website_url, kDefaultWebsiteUrl);
}

Result<HttpClient> new_http_client() {
  return HttpClient::create();
}

Task<Result<HttpResponse>> send_backend_request(std::string base_url, std::string path,
                                                std::optional<std::string> access_token, HttpMethod method,
                                                std::optional<Json> body) {
  const BodyFiller fill = json_body(std::move(body));
  co_return co_await send_with(base_url, path, access_token, method, fill);
}

Task<Result<HttpResponse>> authorized_request(const App& app, HttpMethod method, std::string path,
                                              std::optional<Json> body) {
  co_return co_await authorized_send(app, method, std::move(path), json_body(std::move(body)));
}

// The builder is called once per attempt, so the repeat after a 401 gets a form of its own.
Task<Result<HttpResponse>> authorized_multipart_request(const App& app, std::string path, FormBuilder form) {
  // Named: g++ 12 destroys a lambda temporary passed straight into a coroutine twice.
  BodyFiller fill = [form = std::move(form)](HttpRequest& request) { request.form = form(); };
  co_return co_await authorized_send(app, HttpMethod::post, std::move(path), std::move(fill));
}

// Only a 401 means that the refresh token was rejected, which leads to a sign-out; an unreachable
// backend, a 500 or an unreadable body is a failure that keeps the pair.
Task<RefreshOutcome> refresh_session(std::string base_url, std::string refresh_token) {
  const std::string path = "/auth/refresh";
  const BodyFiller body = json_body(Json{{"refresh_token", refresh_token}});
  auto response = co_await send_with(base_url, path, std::nullopt, HttpMethod::post, body);
  if (!response) co_return RefreshOutcome{RefreshOutcome::Kind::failed, {}, response.error().message()};
  if (response->status() == 401) co_return RefreshOutcome{RefreshOutcome::Kind::rejected, {}, {}};
  if (!is_success(response->status())) {
    std::string message = co_await backend_error_message(*response);
    co_return RefreshOutcome{RefreshOutcome::Kind::failed, {}, std::move(message)};
  }
  auto tokens = co_await read_record<AuthTokens>(*response);
  if (!tokens) co_return RefreshOutcome{RefreshOutcome::Kind::failed, {}, tokens.error().message()};
  co_return RefreshOutcome{RefreshOutcome::Kind::tokens, std::move(*tokens), {}};
}

std::string backend_error_message_for(int status, std::string_view body) {
  // Without exceptions, an empty or malformed body gives a discarded value, which is no object, so
  // the message stays "request failed".
  const Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  std::string message = "request failed";
  if (parsed.is_object()) {
    // The nested text wins over the top-level one, and a plain string in "error" comes last.
    const auto error = parsed.find("error");
    const auto top = parsed.find("message");
    if (error != parsed.end() && error->is_object() && error->contains("message") &&
        (*error)["message"].is_string()) {
      message = (*error)["message"].get<std::string>();
    } else if (top != parsed.end() && top->is_string()) {
      message = top->get<std::string>();
    } else if (error != parsed.end() && error->is_string()) {
      message = error->get<std::string>();
    }
  }
  // A 4xx message is returned bare; other statuses get a prefix. For {"message":"busy"}, 409 gives
  // "busy" and 503 gives "Backend error (503 Service Unavailable): busy".
  if (status >= 400 && status <= 499) return message;
  const std::string_view reason = http_reason_phrase(status);
  return fmt::format("Backend error ({} {}): {}", status, reason.empty() ? "<unknown status code>" : reason,
                     message);
}

Task<std::string> backend_error_message(HttpResponse& response) {
  auto body = co_await response.read_all();
  co_return backend_error_message_for(response.status(), body ? std::string_view(*body) : std::string_view());
}

Task<Result<std::vector<MemoryEntry>>> fetch_memories(const App& app) {
  KIVO_CO_TRY(auto response, co_await authorized_request(app, HttpMethod::get, std::string("/memory")));
  co_return co_await read_record<std::vector<MemoryEntry>>(response);
}

}  // namespace kivo
