// Authorised requests to the backend: the bearer token, the one-refresh rule on 401, the sign-out cases
// and the messages every caller shows; the base URLs; the refresh; the remembered facts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/records.h"
#include "context/app.h"
#include "http/http_client.h"
#include "runtime/runtime.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

inline constexpr std::string_view kNotSignedIn = "Not signed in — sign in from Settings.";
inline constexpr std::string_view kSignInAgain = "Please sign in again.";
inline constexpr std::string_view kRefreshUnreachable =
    "Couldn't reach the backend to refresh your session — try again. ({})";

// The `backend_url` and `website_url` settings as they are now, every trailing "/" removed.
std::string backend_base_url(const App& app);
std::string website_base_url(const App& app);

// A client for one request, or the HTTP library's text.
Result<HttpClient> new_http_client();

// One request to base + path, with "Authorization: Bearer {access_token}" when a token is given and the
// body sent compactly as application/json. Gives the reply whatever its status, its body unread; fails
// with the client's text, or "cannot reach backend: {}".
Task<Result<HttpResponse>> send_backend_request(std::string base_url, std::string path,
                                                std::optional<std::string> access_token, HttpMethod method,
                                                std::optional<Json> body);

// The authorised request: a reply with a status in 200-299 (body unread), or a message. On 401 it trades
// the refresh token once (shared with other requests meeting 401 at the same time) and sends again; it
// signs out when there is no refresh token, the refresh is answered 401, or the repetition is 401.
Task<Result<HttpResponse>> authorized_request(const App& app, HttpMethod method, std::string path,
                                              std::optional<Json> body = std::nullopt);

// The same rule for a POST of a multipart form, built anew by `form` for every attempt.
using FormBuilder = std::function<std::vector<MultipartPart>()>;
Task<Result<HttpResponse>> authorized_multipart_request(const App& app, std::string path, FormBuilder form);

struct RefreshOutcome {
  enum class Kind { tokens, rejected, failed };
  Kind kind = Kind::failed;
  AuthTokens tokens;    // kind tokens
  std::string message;  // kind failed
};

// POST {base}/auth/refresh with {"refresh_token"} and no bearer token.
Task<RefreshOutcome> refresh_session(std::string base_url, std::string refresh_token);

// The message for a reply outside 200-299 (reads its body): the backend's error text alone for 4xx,
// "Backend error ({status} {reason}): {text}" otherwise.
Task<std::string> backend_error_message(HttpResponse& response);
// The same from a status and a body already read.
std::string backend_error_message_for(int status, std::string_view body);

// GET /memory: the remembered facts in the backend's order.
Task<Result<std::vector<MemoryEntry>>> fetch_memories(const App& app);

}  // namespace kivo
