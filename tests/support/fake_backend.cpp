#include "support/fake_backend.h"

#include <sys/socket.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

#include "backend/requests.h"
#include "http/http_client.h"
#include "runtime/runtime.h"
#include "support/async.h"
#include "support/fake_backend_store.h"
#include "util/text.h"
#include "util/time.h"

namespace kivo::testing {

namespace {

// Error replies made by this server share one shape, an "error" object that holds a "message", so
// a client needs a single way to read them.
std::string error_body(std::string_view message) {
  return OrderedJson{{"error", {{"message", message}}}}.dump();
}

void reply_json(httplib::Response& res, int status, const OrderedJson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(error_body(message), "application/json");
}

std::string now_text() {
  return format_utc_time("%Y-%m-%dT%H:%M:%SZ");
}

// A null "resets_at" asks with_reset_times() to fill in a time when the account is sent; the
// stored account keeps the null.
OrderedJson default_account() {
  return OrderedJson{
      {"email", "ada@example.com"},
      {"name", "Ada"},
      {"plan", {{"id", "free"}, {"name", "Free"}}},
      {"usage",
       {{"session", {{"pct_used", 12.5}, {"resets_at", nullptr}}},
        {"weekly", {{"pct_used", 40}, {"resets_at", nullptr}}}}},
  };
}

// The next moment after `now` that lies `offset` after a whole multiple of `period` since the epoch.
SystemClock::time_point next_boundary(SystemClock::time_point now, std::chrono::seconds period,
                                      std::chrono::seconds offset) {
  // With a 5-hour period (18000 s), offset 0 and now at 40000 s, 40000 / 18000 is 2, so the result
  // is 3 * 18000 = 54000 s.
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()) - offset;
  // The added 1 makes the result later than now even on a boundary: at exactly 36000 s the 5-hour
  // window gives 54000 s, not 36000 s.
  const auto next = (since / period + 1) * period + offset;
  return SystemClock::time_point(next);
}

// `account` with each usage window's null "resets_at" set to its next reset: the session window every 5
// hours, the weekly window on Mondays at 00:00 UTC.
OrderedJson with_reset_times(OrderedJson account) {
  using std::chrono::hours;
  // Read once, so that both windows are worked out from the same moment.
  const auto now = SystemClock::now();
  const struct {
    const char* window;
    std::chrono::seconds period;
    std::chrono::seconds offset;
  } windows[] = {
      {"session", hours(5), hours(0)},
      // The epoch was a Thursday: Mondays begin 4 days after a multiple of a week.
      {"weekly", hours(24 * 7), hours(24 * 4)},
  };
  // A test may set an account of another shape; it is then sent as it stands, without reset times.
  if (!account.is_object() || !account.contains("usage") || !account["usage"].is_object()) return account;
  for (const auto& w : windows) {
    OrderedJson& usage = account["usage"];
    if (!usage.contains(w.window) || !usage[w.window].is_object()) continue;
    OrderedJson& window = usage[w.window];
    // Just a null is replaced. A time that a test has set itself is kept, and a window without the
    // member does not gain one.
    if (!window.contains("resets_at") || !window["resets_at"].is_null()) continue;
    window["resets_at"] = format_utc_time("%Y-%m-%dT%H:%M:%SZ", next_boundary(now, w.period, w.offset));
  }
  return account;
}

// The value of query key `key` in `target` ("/path?a=b&c=d"), percent-decoded.
std::string query_value(std::string_view target, std::string_view key) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    // Without a further '&' amp is npos, and substr then takes the rest of the query, so the last
    // pair needs no case of its own.
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) {
      // The first match wins. The flag turns '+' into a space, as in form encoding; the key itself
      // is compared without decoding.
      return httplib::detail::decode_url(std::string(piece.substr(eq + 1)), true);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // A missing key and a key with an empty value both give an empty string, so callers cannot tell
  // them apart.
  return {};
}

// The website's page that the browser lands on after sign-in ("?status=cancelled" or "?status=error" when it
// did not complete).
std::string sign_in_result_page(std::string_view status) {
  // An empty status means success, since the parameter is present just when sign-in did not
  // complete. A value other than "cancelled" is shown as a failure.
  const bool done = status.empty();
  const std::string_view title = done                    ? "Signed in"
                                 : status == "cancelled" ? "Sign-in cancelled"
                                                         : "Sign-in failed";
  const std::string_view text =
      done                    ? "You are signed in to kivo. You can close this tab and go back to kivo."
      : status == "cancelled" ? "Sign-in was cancelled. You can close this tab and try again in kivo."
                              : "Sign-in did not complete. You can close this tab and try again in kivo.";
  return fmt::format(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>kivo: {0}</title>"
      "<style>body{{font-family:sans-serif;margin:15vh "
      "auto;max-width:32em;text-align:center}}</style></head>\n"
      "<body><h1>{0}</h1><p>{1}</p></body></html>\n",
      title, text);
}

// The reply of a model endpoint when no model is connected: `text`, in the form the endpoint's callers read.
ModelReply no_model_reply_for(ModelEndpoint endpoint, std::string_view request_body,
                              const std::string& text) {
  if (endpoint == ModelEndpoint::transcription) return ModelReply::transcript(text);
  // The vision endpoint's callers read an action: "ask" stops them and shows the text.
  if (endpoint == ModelEndpoint::vision)
    return ModelReply::text(Json{{"action", "ask"}, {"message", text}}.dump());
  // A body that is not JSON gives a discarded value instead of an exception; is_object() is then
  // false and the reply is plain, not streamed.
  const Json body = Json::parse(request_body, nullptr, /*allow_exceptions=*/false);
  const bool streamed = body.is_object() && body.contains("stream") && body["stream"] == true;
  if (!streamed) return ModelReply::text(text);
  // A few words per event, each event in a chunk of its own.
  StreamScript script;
  std::string piece;
  int words = 0;
  for (const char c : text) {
    piece += c;
    // Cuts after every fourth space, which stays with the piece before it: "one two three four
    // five" becomes "one two three four " and "five". Joined again, the pieces give the exact
    // text.
    if (c == ' ' && ++words % 4 == 0) {
      script.pieces.push_back(sse_body({piece}, /*done=*/false));
      piece.clear();
    }
  }
  if (!piece.empty()) script.pieces.push_back(sse_body({piece}, /*done=*/false));
  // The end marker travels in a piece of its own, after the last words.
  script.pieces.push_back(sse_body({}, /*done=*/true));
  return ModelReply::streamed(std::move(script));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Small value helpers.

Json RecordedRequest::json() const {
  // A body that is not valid JSON gives a discarded value, so callers check its type before they
  // read members.
  return Json::parse(body, nullptr, /*allow_exceptions=*/false);
}

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Header names are compared without regard to case. The form of std::equal with both ends also
    // compares lengths, so a prefix does not match; the cast to unsigned char keeps tolower
    // defined for bytes above 127.
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return value;
  }
  return {};
}

// An empty path lets a fault hit the next request whatever its path. The tokens themselves stay
// valid, so the same request succeeds once the fault is used up.
Fault Fault::unauthorized(std::string path) {
  Fault fault;
  fault.kind = Kind::unauthorized;
  fault.path = std::move(path);
  fault.status = 401;
  return fault;
}

Fault Fault::reply(int status, std::string body, std::string path, std::string content_type) {
  Fault fault;
  fault.kind = Kind::reply;
  fault.status = status;
  fault.body = std::move(body);
  fault.path = std::move(path);
  fault.content_type = std::move(content_type);
  return fault;
}

// A stall delays a request and does not replace its answer: after the wait, handle() goes on to
// route().
Fault Fault::stall_for(std::chrono::milliseconds duration, std::string path) {
  Fault fault;
  fault.kind = Kind::stall;
  fault.stall = duration;
  fault.path = std::move(path);
  return fault;
}

Fault Fault::stall_until_released(std::string path) {
  // A duration of zero is what wait_stall() reads as no time limit, so the request waits for
  // release_stalls() or the server's end.
  return stall_for(std::chrono::milliseconds(0), std::move(path));
}

// The partial body goes out under a 200 with a declared length that is larger, so the client has
// accepted the reply before it breaks off.
Fault Fault::cut(std::string partial, std::string path) {
  Fault fault;
  fault.kind = Kind::cut;
  fault.status = 200;
  fault.body = std::move(partial);
  fault.path = std::move(path);
  return fault;
}

ModelReply ModelReply::text(std::string_view content) {
  return message(Json{{"role", "assistant"}, {"content", content}});
}

// Wraps the message in the chat completion form, as the one entry of "choices"; text() builds on
// it for plain assistant answers.
ModelReply ModelReply::message(Json message) {
  ModelReply reply;
  reply.body = Json{{"choices", Json::array({Json{{"index", 0}, {"message", std::move(message)}}})}}.dump();
  return reply;
}

ModelReply ModelReply::raw(int status, std::string body, std::string content_type) {
  ModelReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

// Once stream is set, serve_model() sends the script's pieces and does not look at body.
ModelReply ModelReply::streamed(StreamScript script) {
  ModelReply reply;
  reply.content_type = "text/event-stream";
  reply.stream = std::move(script);
  return reply;
}

ModelReply ModelReply::transcript(std::string_view text) {
  return raw(200, Json{{"text", text}}.dump());
}

// Each string becomes one server-sent event, ended by a blank line. Without `done` the result is a
// fragment, which lets a caller join several of them or leave a stream without its end marker.
std::string sse_body(const std::vector<std::string>& contents, bool done) {
  std::string body;
  for (const auto& content : contents) {
    const Json event{{"choices", Json::array({Json{{"index", 0}, {"delta", {{"content", content}}}}})}};
    body += "data: " + event.dump() + "\n\n";
  }
  if (done) body += "data: [DONE]\n\n";
  return body;
}

// Offsets count from the start of the body and should rise. One that is not past the last cut, or
// not inside the body, is skipped: "abcdef" with 2, 2, 9, 4 gives "ab", "cd", "ef". An empty body
// still gives one empty piece.
std::vector<std::string> split_at(std::string_view body, const std::vector<std::size_t>& offsets) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t offset : offsets) {
    if (offset <= start || offset >= body.size()) continue;
    pieces.emplace_back(body.substr(start, offset - start));
    start = offset;
  }
  pieces.emplace_back(body.substr(start));
  return pieces;
}

// The last piece may be shorter: "abcde" by 2 gives "ab", "cd", "e", and an empty body gives no
// pieces. `size` must be above zero, because it is what moves the loop forward.
std::vector<std::string> split_every(std::string_view body, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < body.size(); start += size)
    pieces.emplace_back(body.substr(start, size));
  return pieces;
}

// ---------------------------------------------------------------------------------------------------------
// Server.

struct FakeBackend::Upstream {
  Runtime runtime{1};
};

FakeBackend::FakeBackend(FakeBackendOptions options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
  // forward_upstream() appends paths that begin with '/', so a base that ends in "v1//" is cut to
  // "v1" to avoid doubled slashes.
  while (!options_.upstream_url.empty() && options_.upstream_url.back() == '/')
    options_.upstream_url.pop_back();
  // Whether upstream_ is set is what later decides between forwarding a model request and
  // answering it here.
  if (!options_.upstream_url.empty()) upstream_ = std::make_unique<Upstream>();
  account_ = default_account();
  if (!options_.database_path.empty()) {
    store_ = std::make_unique<FakeBackendStore>(options_.database_path);
    FakeBackendStore::Contents kept = store_->load();
    // An account found in the database replaces the default one; a database without one receives
    // the default, so the next start finds it there.
    if (kept.account) {
      account_ = std::move(*kept.account);
    } else {
      store_->put_account(account_);
    }
    access_tokens_.insert(kept.access_tokens.begin(), kept.access_tokens.end());
    refresh_tokens_.insert(kept.refresh_tokens.begin(), kept.refresh_tokens.end());
    memories_ = std::move(kept.memories);
    conversations_ = std::move(kept.conversations);
  }

  // The general handler gets a body that is already read in full. Both it and the streaming one
  // end in handle(), so recording and faults work alike for uploads.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  // Uploads for transcription are read piece by piece, whatever their size.
  server_->Post("/v1/audio/transcriptions",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& content) { handle_streamed(req, res, content); });
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->set_keep_alive_timeout(1);
  // A port in use is refused, not shared with its listener (cpp-httplib asks for SO_REUSEPORT by default);
  // one that a previous server left in TIME_WAIT is taken at once.
  server_->set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  // Binding happens here and not in the thread, so the port is known, and a failure can be thrown,
  // before the constructor returns. Port 0 lets the system choose a free one.
  port_ = options_.port == 0 ? server_->bind_to_any_port("127.0.0.1")
                             : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port_ <= 0) throw std::runtime_error("fake backend: cannot bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only ends a loop that is running: wait for it, or a quick destruction would hang.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBackend::~FakeBackend() {
  {
    std::lock_guard lock(mutex_);
    // Stalled handlers must be let go before the server stops, or join() would wait for a request
    // that waits for a release. The flag is set under the lock so that a handler about to wait
    // cannot miss it.
    stopping_ = true;
    ++stall_generation_;
  }
  changed_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeBackend::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

// --- tokens ------------------------------------------------------------------------------------------------

TokenPair FakeBackend::issue_tokens_locked() {
  // The caller holds mutex_. That lets the exchange and refresh routes use up the old credential
  // and add the new pair under one lock, with no state in between visible to other requests.
  ++serial_;
  TokenPair pair{fmt::format("access-{}-{}", serial_, uuid_v4()),
                 fmt::format("refresh-{}-{}", serial_, uuid_v4())};
  // The store is written before the sets, so an exception from it leaves the tokens in memory as
  // they were.
  if (store_) store_->add_tokens(pair.access_token, pair.refresh_token);
  access_tokens_.insert(pair.access_token);
  refresh_tokens_.insert(pair.refresh_token);
  return pair;
}

TokenPair FakeBackend::issue_tokens() {
  std::lock_guard lock(mutex_);
  return issue_tokens_locked();
}

// Refresh tokens are left alone, so a client sees a 401 on its next call and can still obtain a
// new pair.
void FakeBackend::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  if (store_) store_->remove_access_tokens();
  access_tokens_.clear();
}

// Access tokens go on working; the loss shows when a client next tries to refresh.
void FakeBackend::revoke_refresh_tokens() {
  std::lock_guard lock(mutex_);
  if (store_) store_->remove_refresh_tokens();
  refresh_tokens_.clear();
}

bool FakeBackend::access_token_valid(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return access_tokens_.contains(token);
}

bool FakeBackend::refresh_token_valid(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return refresh_tokens_.contains(token);
}

// --- data --------------------------------------------------------------------------------------------------

void FakeBackend::set_account(OrderedJson account) {
  std::lock_guard lock(mutex_);
  if (store_) store_->put_account(account);
  account_ = std::move(account);
}

OrderedJson FakeBackend::account() const {
  std::lock_guard lock(mutex_);
  return account_;
}

std::string FakeBackend::add_memory(std::string content) {
  std::lock_guard lock(mutex_);
  const std::string id = uuid_v4();
  OrderedJson entry{{"id", id}, {"content", std::move(content)}, {"created_at", now_text()}};
  if (store_) store_->add_memory(id, entry);
  memories_.push_back(std::move(entry));
  return id;
}

OrderedJson FakeBackend::memories() const {
  std::lock_guard lock(mutex_);
  return OrderedJson(memories_);
}

void FakeBackend::put_conversation(const std::string& id, OrderedJson body) {
  std::lock_guard lock(mutex_);
  // Just these members are kept from the body, and one that is absent is stored as null. `body`
  // must be an object, since value() throws on other types; route() checks that first.
  OrderedJson stored{{"id", id},
                     {"title", body.value("title", OrderedJson())},
                     {"status", body.value("status", OrderedJson())},
                     {"llm_messages", body.value("llm_messages", OrderedJson())},
                     {"transcript", body.value("transcript", OrderedJson())},
                     {"updated_at", now_text()}};
  if (store_) store_->put_conversation(id, stored);
  // A replaced conversation moves to the end instead of keeping its place. The list route walks
  // backwards and so shows the latest saved one first.
  std::erase_if(conversations_, [&](const auto& entry) { return entry.first == id; });
  conversations_.emplace_back(id, std::move(stored));
}

std::optional<OrderedJson> FakeBackend::conversation(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : conversations_) {
    if (key == id) return value;
  }
  return std::nullopt;
}

void FakeBackend::set_release(std::optional<Json> document) {
  std::lock_guard lock(mutex_);
  release_ = std::move(document);
}

void FakeBackend::set_google_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  google_error_ = std::move(error);
}

// Gives the address a browser would be sent to after the consent page, so a test can finish
// sign-in without one. It takes mutex_ itself and must be called without it.
std::string FakeBackend::callback_url_for(const std::string& auth_url) const {
  const std::string state = query_value(auth_url, "state");
  const std::string redirect = query_value(auth_url, "redirect_uri");
  std::lock_guard lock(mutex_);
  // A set error stays in force for later sign-ins until it is replaced or cleared.
  if (google_error_) {
    return fmt::format("{}/?error={}&state={}", redirect, percent_encode_segment(*google_error_), state);
  }
  const auto it = sign_in_codes_.find(state);
  // An unknown state gives an empty code in the address; the exchange then refuses it, because it
  // looks up the same state.
  const std::string code = it == sign_in_codes_.end() ? std::string() : it->second;
  return fmt::format("{}/?state={}&code={}", redirect, state, code);
}

// --- model replies, faults, records ------------------------------------------------------------------------

void FakeBackend::push_reply(ModelEndpoint endpoint, ModelReply reply) {
  std::lock_guard lock(mutex_);
  // Replies are kept in a queue for each endpoint and used in the order they were pushed, one for
  // each request.
  replies_[endpoint].push_back(std::move(reply));
}

std::size_t FakeBackend::pending_replies(ModelEndpoint endpoint) const {
  std::lock_guard lock(mutex_);
  const auto it = replies_.find(endpoint);
  return it == replies_.end() ? 0 : it->second.size();
}

void FakeBackend::inject(Fault fault) {
  std::lock_guard lock(mutex_);
  // A fault is used once and then removed, so failing two requests takes two injected faults.
  faults_.push_back(std::move(fault));
}

void FakeBackend::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    // Ends the stalls whose generation was read before this point. A request that arrives later
    // reads the new number and can stall again, so a release does not carry over.
    ++stall_generation_;
  }
  changed_.notify_all();
}

void FakeBackend::wait_stall(std::chrono::milliseconds duration, std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  // Comparing numbers means a release is not lost if it comes between reading the generation and
  // waiting: with 3 read and 4 now current, the wait ends at once.
  const auto released = [&] { return stopping_ || stall_generation_ != generation; };
  // Zero means no limit, not an immediate return.
  if (duration.count() == 0) {
    changed_.wait(lock, released);
  } else {
    changed_.wait_for(lock, duration, released);
  }
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeBackend::requests_to(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> found;
  for (const auto& request : requests_) {
    if (request.method == method && request.path == path) found.push_back(request);
  }
  return found;
}

std::size_t FakeBackend::count(std::string_view method, std::string_view path) const {
  return requests_to(method, path).size();
}

void FakeBackend::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool FakeBackend::wait_for_requests(std::string_view method, std::string_view path, std::size_t n,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // handle() notifies after it records a request and before it answers, so this can return true
  // while the reply is still on its way. The count covers what was recorded since the last
  // clear_requests().
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) {
             return r.method == method && r.path == path;
           })) >= n;
  });
}

// --- request handling --------------------------------------------------------------------------------------

void FakeBackend::handle_streamed(const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& content) {
  // The request is const, so the parts and body read below go into a copy, which then looks to
  // handle() like a request that was read in one go.
  httplib::Request whole = req;
  std::map<std::string, std::uint64_t> sizes;
  if (req.is_multipart_form_data()) {
    // Forwarded upstream, a file goes whole; otherwise only its first bytes are kept.
    const std::uint64_t keep = upstream_ ? UINT64_MAX : kRecordedFileLimit;
    std::vector<httplib::MultipartFormData> parts;
    std::vector<std::uint64_t> part_sizes;
    content(
        [&](const httplib::MultipartFormData& part) {
          parts.push_back(part);
          part_sizes.push_back(0);
          return true;
        },
        [&](const char* data, std::size_t length) {
          // Data with no part to belong to stops the reading.
          if (parts.empty()) return false;
          std::string& kept = parts.back().content;
          part_sizes.back() += length;
          // The size counts the bytes that arrived, while the content stops at the limit: with a
          // limit of 10, 8 bytes kept and 5 more arriving, 2 are appended and the size becomes 13.
          if (kept.size() < keep) kept.append(data, std::min<std::uint64_t>(length, keep - kept.size()));
          return true;
        });
    for (std::size_t i = 0; i < parts.size(); ++i) {
      sizes[parts[i].name] = part_sizes[i];
      whole.files.emplace(parts[i].name, std::move(parts[i]));
    }
  } else {
    content([&](const char* data, std::size_t length) {
      whole.body.append(data, length);
      return true;
    });
  }
  handle(whole, res, sizes);
}

void FakeBackend::handle(const httplib::Request& req, httplib::Response& res,
                         const std::map<std::string, std::uint64_t>& file_sizes) {
  RecordedRequest recorded;
  recorded.method = req.method;
  recorded.path = req.path;
  recorded.target = req.target;
  recorded.authorization = req.get_header_value("Authorization");
  recorded.content_type = req.get_header_value("Content-Type");
  recorded.body = req.body;
  recorded.headers.assign(req.headers.begin(), req.headers.end());
  for (const auto& [name, file] : req.files) {
    // Sizes are passed in just for streamed uploads, where the kept content can be shorter than
    // the file. For other requests the content is whole and its own length is used.
    const auto size = file_sizes.find(name);
    recorded.files.push_back(RecordedFile{file.name, file.filename, file.content_type, file.content,
                                          size != file_sizes.end() ? size->second : file.content.size()});
  }

  std::optional<Fault> fault;
  std::uint64_t generation = 0;  // a release from now on ends this request's stall
  {
    std::lock_guard lock(mutex_);
    // Read under the same lock that records the request. A test that sees the request through
    // wait_for_requests() and then calls release_stalls() is therefore sure to end its stall.
    generation = stall_generation_;
    requests_.push_back(recorded);
    // The earliest injected fault that fits is taken. Later ones stay in the list for the requests
    // that follow.
    const auto it = std::find_if(faults_.begin(), faults_.end(),
                                 [&](const Fault& f) { return f.path.empty() || f.path == req.path; });
    if (it != faults_.end()) {
      fault = std::move(*it);
      faults_.erase(it);
    }
  }
  // Sent before the fault is acted on, so a test can wait for a request that is going to stall.
  changed_.notify_all();

  if (fault) {
    switch (fault->kind) {
      case Fault::Kind::unauthorized:
        reply_error(res, 401, "invalid or expired token");
        return;
      case Fault::Kind::reply:
        res.status = fault->status;
        res.set_content(fault->body, fault->content_type);
        return;
      case Fault::Kind::stall:
        wait_stall(fault->stall, generation);
        // Leaves the switch, not the method: after the stall the request is answered as usual,
        // while the other kinds return with their own reply.
        break;
      case Fault::Kind::cut: {
        res.status = fault->status;
        // The provider runs after this method has returned, so it shares ownership of the text.
        auto partial = std::make_shared<std::string>(std::move(fault->body));
        // Declares 64 bytes more than will come. With a 10-byte text the client expects 74, gets
        // 10, and the next call finds offset 10 at the end and breaks off, which the client sees
        // as an incomplete body.
        res.set_content_provider(partial->size() + 64, fault->content_type,
                                 [partial](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset >= partial->size()) return false;  // closes the connection
                                   sink.write(partial->data() + offset, partial->size() - offset);
                                   return true;
                                 });
        return;
      }
    }
  }
  try {
    route(req, res, recorded);
  } catch (const std::runtime_error& error) {
    // The database refused a change: nothing was changed, and the caller is told.
    reply_error(res, 500, fmt::format("fake backend: cannot store the change: {}", error.what()));
  }
}

// Writes the 401 itself when the token is missing or unknown, so the caller just returns on false.
bool FakeBackend::authorized(const httplib::Request& req, httplib::Response& res) const {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (header.starts_with(kPrefix)) {
    // The lock covers just the lookup, so route() can take mutex_ again afterwards.
    std::lock_guard lock(mutex_);
    if (access_tokens_.contains(header.substr(kPrefix.size()))) return true;
  }
  reply_error(res, 401, "invalid or expired token");
  return false;
}

// The order of checks decides the status: open routes come first, then 404 for an unknown path,
// 401 for a bad token and 405 for a known path with a method nobody took. An unknown path
// therefore gives 404 even without a token.
void FakeBackend::route(const httplib::Request& req, httplib::Response& res,
                        const RecordedRequest& recorded) {
  // The id needs at least one character, so "/memory/" with nothing after it does not match and
  // ends as 404.
  static const std::regex kMemoryId("^/memory/(.+)$");
  static const std::regex kConversationId("^/conversations/(.+)$");
  const std::string& method = req.method;
  const std::string& path = req.path;
  const Json body = recorded.json();
  // A body that is not JSON, a missing member and a member of another type all come out as
  // nullopt, so each route needs one check.
  const auto text_member = [&](const char* key) -> std::optional<std::string> {
    if (body.is_object() && body.contains(key) && body[key].is_string()) return body[key].get<std::string>();
    return std::nullopt;
  };

  // --- without a bearer token ---
  if (method == "POST" && path == "/auth/google/start") {
    const auto redirect = text_member("redirect_uri");
    if (!redirect) return reply_error(res, 422, "redirect_uri is required");
    std::lock_guard lock(mutex_);
    ++serial_;
    const std::string state = fmt::format("state-{}-{}", serial_, uuid_v4());
    // The code waits under its state until the exchange uses it; callback_url_for() reads it from
    // here.
    sign_in_codes_[state] = fmt::format("code-{}", uuid_v4());
    const std::string auth_url = fmt::format("{}/fake-google/authorize?state={}&redirect_uri={}", base_url(),
                                             state, percent_encode_segment(*redirect));
    return reply_json(res, 200, OrderedJson{{"auth_url", auth_url}, {"state", state}});
  }
  // Stands in for the consent page and sends the browser straight on. No lock is held here,
  // because callback_url_for() takes it.
  if (method == "GET" && path == "/fake-google/authorize") {
    res.status = 302;
    res.set_header("Location", callback_url_for(req.target));
    return;
  }
  if (method == "POST" && path == "/auth/google/exchange") {
    const auto state = text_member("state");
    const auto code = text_member("code");
    std::lock_guard lock(mutex_);
    const auto it = state ? sign_in_codes_.find(*state) : sign_in_codes_.end();
    // A wrong code leaves the entry in place, so the right one can still be exchanged afterwards.
    if (!code || it == sign_in_codes_.end() || it->second != *code) {
      return reply_error(res, 400, "invalid sign-in code");
    }
    // A code works once; a second exchange with the same state finds nothing and gets the 400.
    sign_in_codes_.erase(it);
    const TokenPair pair = issue_tokens_locked();
    return reply_json(
        res, 200, OrderedJson{{"access_token", pair.access_token}, {"refresh_token", pair.refresh_token}});
  }
  if (method == "POST" && path == "/auth/refresh") {
    const auto token = text_member("refresh_token");
    std::lock_guard lock(mutex_);
    // Refreshing replaces the refresh token: the old one is removed below and a second use of it
    // gets this 401. Access tokens issued earlier are not touched.
    if (!token || !refresh_tokens_.contains(*token)) return reply_error(res, 401, "invalid refresh token");
    if (store_) store_->remove_refresh_token(*token);
    refresh_tokens_.erase(*token);
    const TokenPair pair = issue_tokens_locked();
    return reply_json(
        res, 200, OrderedJson{{"access_token", pair.access_token}, {"refresh_token", pair.refresh_token}});
  }
  if (method == "POST" && path == "/auth/logout") {
    // Logging out answers 204 with or without a known token, so repeating it does no harm. Just
    // the refresh token is dropped; access tokens remain valid.
    if (const auto token = text_member("refresh_token")) {
      std::lock_guard lock(mutex_);
      if (store_) store_->remove_refresh_token(*token);
      refresh_tokens_.erase(*token);
    }
    res.status = 204;
    return;
  }
  if (method == "GET" && path == "/auth/success") {
    res.status = 200;
    res.set_content(sign_in_result_page(query_value(req.target, "status")), "text/html; charset=utf-8");
    return;
  }
  if (method == "GET" && path == "/version/latest") {
    std::lock_guard lock(mutex_);
    // No release set is a normal answer without a body, not an error.
    if (!release_) {
      res.status = 204;
      return;
    }
    res.status = 200;
    res.set_content(release_->dump(), "application/json");
    return;
  }

  // --- with a bearer token ---
  std::smatch match;
  // The matches here only tell whether the path is known. `match` is overwritten by the later
  // pattern, so the routes below match again before they read the id.
  const bool known = path == "/me" || path == "/usage" || path == "/memory" || path == "/conversations" ||
                     path.starts_with("/v1/") || std::regex_match(path, match, kMemoryId) ||
                     std::regex_match(path, match, kConversationId);
  if (!known) return reply_error(res, 404, "not found");
  if (!authorized(req, res)) return;

  if (path == "/me" && method == "GET") {
    std::lock_guard lock(mutex_);
    // The account is passed by value, so the times are put into a copy and each answer works them
    // out anew from the current time.
    return reply_json(res, 200, with_reset_times(account_));
  }
  if (path == "/me" && method == "PATCH") {
    // A null name is accepted and stored as null; a missing one is refused.
    if (!body.is_object() || !body.contains("name") ||
        !(body["name"].is_string() || body["name"].is_null())) {
      return reply_error(res, 422, "name must be a string");
    }
    std::lock_guard lock(mutex_);
    // The change is made on a copy and stored first, so account_ keeps its old name if the store
    // throws.
    OrderedJson renamed = account_;
    renamed["name"] = body["name"];
    if (store_) store_->put_account(renamed);
    account_ = std::move(renamed);
    return reply_json(res, 200, with_reset_times(account_));
  }
  if (path == "/usage" && method == "GET") {
    std::lock_guard lock(mutex_);
    // An account without "usage" gives an empty object.
    return reply_json(res, 200, with_reset_times(account_).value("usage", OrderedJson::object()));
  }
  if (path == "/memory" && method == "GET") return reply_json(res, 200, memories());
  if (path == "/memory" && method == "POST") {
    const auto content = text_member("content");
    if (!content) return reply_error(res, 422, "content must be a string");
    // add_memory() takes mutex_ itself, so the lock for reading the entry comes after it.
    add_memory(*content);
    std::lock_guard lock(mutex_);
    return reply_json(res, 200, memories_.back());
  }
  if (std::regex_match(path, match, kMemoryId) && method == "DELETE") {
    const std::string id = match[1];
    std::lock_guard lock(mutex_);
    const auto matches = [&](const OrderedJson& m) { return m["id"] == id; };
    // Checked first, so that an unknown id gets a 404 without a call to the store.
    if (std::none_of(memories_.begin(), memories_.end(), matches))
      return reply_error(res, 404, "memory not found");
    if (store_) store_->remove_memory(id);
    std::erase_if(memories_, matches);
    res.status = 204;
    return;
  }
  if (path == "/conversations" && method == "GET") {
    std::lock_guard lock(mutex_);
    OrderedJson list = OrderedJson::array();
    // Saved conversations are appended at the end, so walking backwards lists the most recently
    // saved first.
    for (auto it = conversations_.rbegin(); it != conversations_.rend(); ++it) {
      const OrderedJson& c = it->second;
      // The list leaves out the messages and the transcript; those come with a GET of the single
      // conversation.
      list.push_back(OrderedJson{
          {"id", c["id"]}, {"title", c["title"]}, {"status", c["status"]}, {"updated_at", c["updated_at"]}});
    }
    return reply_json(res, 200, list);
  }
  if (std::regex_match(path, match, kConversationId)) {
    const std::string id = match[1];
    if (method == "GET") {
      const auto stored = conversation(id);
      if (!stored) return reply_error(res, 404, "conversation not found");
      return reply_json(res, 200, *stored);
    }
    if (method == "PUT") {
      if (!body.is_object()) return reply_error(res, 422, "a conversation object is required");
      // Parsed again from the text, because put_conversation() takes an OrderedJson and `body` is
      // a Json. It cannot fail here: the check above shows that the text parsed.
      // put_conversation() takes mutex_, so none is held.
      put_conversation(id, OrderedJson::parse(recorded.body));
      res.status = 204;
      return;
    }
    if (method == "DELETE") {
      std::lock_guard lock(mutex_);
      const auto matches = [&](const auto& entry) { return entry.first == id; };
      if (std::none_of(conversations_.begin(), conversations_.end(), matches)) {
        return reply_error(res, 404, "conversation not found");
      }
      if (store_) store_->remove_conversation(id);
      std::erase_if(conversations_, matches);
      res.status = 204;
      return;
    }
  }
  if (method == "POST" && path == "/v1/chat/completions") return serve_model(ModelEndpoint::chat, req, res);
  if (method == "POST" && path == "/v1/vision/chat/completions") {
    return serve_model(ModelEndpoint::vision, req, res);
  }
  if (method == "POST" && path == "/v1/audio/transcriptions") {
    return serve_model(ModelEndpoint::transcription, req, res);
  }
  reply_error(res, 405, "method not allowed");
}

// Looks for an answer in a fixed order: a pushed reply, the upstream server, the configured fixed
// text, and last a 500 that names the path. A pushed reply thus wins even when an upstream is set.
void FakeBackend::serve_model(ModelEndpoint endpoint, const httplib::Request& req, httplib::Response& res) {
  std::optional<ModelReply> reply;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Read anew after a possible stall in handle(), so the release that ended that one does not
    // also end a stall inside the stream.
    generation = stall_generation_;
    auto& queue = replies_[endpoint];
    if (!queue.empty()) {
      reply = std::move(queue.front());
      queue.pop_front();
    }
  }
  if (!reply) {
    if (upstream_) return forward_upstream(endpoint, req, res);
    if (options_.no_model_reply.empty()) {
      return reply_error(res, 500, fmt::format("fake backend: no scripted reply for {}", req.path));
    }
    reply = no_model_reply_for(endpoint, req.body, options_.no_model_reply);
  }
  res.status = reply->status;
  if (!reply->stream) {
    res.set_content(reply->body, reply->content_type);
    return;
  }
  // The stream is produced after this method returns, so the provider shares ownership of the
  // script.
  auto script = std::make_shared<StreamScript>(std::move(*reply->stream));
  res.set_chunked_content_provider(reply->content_type,
                                   [this, script, generation](std::size_t, httplib::DataSink& sink) {
                                     const auto& pieces = script->pieces;
                                     for (std::size_t i = 0; i < pieces.size(); ++i) {
                                       // Counts the pieces sent before the break: with 3 pieces
                                       // and a value of 2, pieces 0 and 1 go out and the
                                       // connection is then dropped.
                                       if (script->reset_after && i == *script->reset_after) return false;
                                       // Counted the same way: a value of 1 sends the first piece
                                       // and waits before the second until stalls are released or
                                       // the server stops.
                                       if (script->stall_after && i == *script->stall_after)
                                         wait_stall(std::chrono::milliseconds(0), generation);
                                       // The pause lies between pieces, so the first one goes out
                                       // without delay.
                                       if (i > 0 && script->gap.count() > 0)
                                         std::this_thread::sleep_for(script->gap);
                                       if (!sink.write(pieces[i].data(), pieces[i].size())) return false;
                                     }
                                     // With 3 pieces and a value of 3 the loop sends them all and
                                     // never meets the break. Returning false here still drops the
                                     // connection without the closing chunk that done() would
                                     // send.
                                     if (script->reset_after && *script->reset_after >= pieces.size())
                                       return false;
                                     sink.done();
                                     return true;
                                   });
}

void FakeBackend::forward_upstream(ModelEndpoint endpoint, const httplib::Request& req,
                                   httplib::Response& res) {
  HttpRequest out;
  out.method = HttpMethod::post;
  // The caller's own token is not passed on; the upstream sees the configured key, or no
  // authorization at all.
  if (!options_.upstream_api_key.empty()) {
    out.headers.emplace_back("Authorization", "Bearer " + options_.upstream_api_key);
  }
  if (endpoint == ModelEndpoint::transcription) {
    out.url = options_.upstream_url + "/audio/transcriptions";
    // handle_streamed() keeps files whole when an upstream is set, so what is sent on here is
    // complete.
    for (const auto& [name, file] : req.files) {
      out.form.push_back(MultipartPart{file.name, file.filename, file.content_type, file.content});
    }
    out.form.push_back(MultipartPart{"model", {}, {}, options_.upstream_transcription_model});
  } else {
    out.url = options_.upstream_url + "/chat/completions";
    Json body = Json::parse(req.body, nullptr, false);
    // The model is filled in just when the caller named none and one is configured; a model in the
    // request is kept.
    if (body.is_object() && !body.contains("model") && !options_.upstream_model.empty()) {
      body["model"] = options_.upstream_model;
    }
    // A body that does not parse is passed on unchanged, which leaves the refusal to the upstream.
    out.body = body.is_discarded() ? req.body : body.dump();
    out.headers.emplace_back("Content-Type", "application/json");
  }

  // The request is taken by value so that it lives in the coroutine itself across its suspensions.
  auto send = [](HttpRequest request) -> Task<Result<HttpResponse>> {
    auto client = HttpClient::create();
    if (!client) co_return client.error();
    co_return co_await std::move(*client).send(std::move(request));
  };
  Runtime& runtime = upstream_->runtime;
  auto response = run_task(runtime, send(std::move(out)));
  if (!response) return reply_error(res, 502, "upstream unreachable: " + response.error().message());
  // A 401 of the model server is about its key, not about the caller's token: passed on as it is, it would
  // make the caller refresh its session and sign the user out.
  if (response->status() == 401) {
    // If the body cannot be read, the message is built from an empty one, and the caller still
    // gets the 502.
    auto body = run_task(runtime, response->read_all());
    return reply_error(res, 502,
                       fmt::format("the model server refused the key (401): {}",
                                   backend_error_message_for(401, body ? *body : std::string())));
  }

  // Statuses other than 401, errors included, reach the caller as the upstream gave them.
  res.status = response->status();
  const std::string content_type = response->header("Content-Type").value_or("application/json");
  // Shared, because the provider reads the rest of the body after this method has returned.
  auto shared = std::make_shared<HttpResponse>(std::move(*response));
  // Each call passes on one chunk, so a streamed answer arrives piece by piece. A read error cuts
  // the connection, and an empty optional marks the regular end. The runtime is held by reference;
  // the destructor stops the server and joins its thread before members such as upstream_ go.
  res.set_chunked_content_provider(content_type, [&runtime, shared](std::size_t, httplib::DataSink& sink) {
    auto chunk = run_task(runtime, shared->next_chunk());
    if (!chunk) return false;
    if (!chunk->has_value()) {
      sink.done();
      return true;
    }
    return sink.write((*chunk)->data(), (*chunk)->size());
  });
}

}  // namespace kivo::testing
