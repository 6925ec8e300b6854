// The fake backend: a real HTTP server on 127.0.0.1 (cpp-httplib) that serves the backend API from memory (or
// from an SQLite file that keeps it from run to run) —
// sign-in start and exchange, the website's sign-in result page, refresh, logout, account, usage, memory,
// conversations, version/latest — and the scripted model endpoints (chat, tool calls, streamed replies split
// at chosen bytes, vision, transcription). It checks bearer tokens like the real service (an unknown or
// expired access token gets 401), rotates refresh tokens on every refresh, records every request, and injects
// faults (401, an error status, a stall, a reply cut off mid-body). Used in-process by the tests and as the
// program kivo-fake-backend.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/json.h"

namespace httplib {
class ContentReader;
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kivo::testing {

class FakeBackendStore;

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

// An upload to the speech-recognition endpoint is read as it arrives: of a file larger than this, only the
// first bytes are kept (and its size), so that a large recording costs the fake backend little memory.
inline constexpr std::size_t kRecordedFileLimit = 1 << 20;

struct RecordedFile {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;     // the content, or its first kRecordedFileLimit bytes (all with an upstream)
  std::uint64_t size = 0;  // the whole content's size
};

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded path, without the query
  std::string target;  // the request target as sent (percent-encoding and query kept)
  std::string authorization;
  std::string content_type;
  std::string body;
  std::vector<RecordedFile> files;                           // parts of a multipart form
  std::vector<std::pair<std::string, std::string>> headers;  // every header as received
  // The body parsed as JSON (null when it is not JSON).
  Json json() const;
  // The value of header `name` (compared without case), empty when absent.
  std::string header(std::string_view name) const;
};

// One injected fault: it answers the next request whose path equals `path` (any request when empty).
struct Fault {
  enum class Kind { unauthorized, reply, stall, cut };
  Kind kind = Kind::reply;
  std::string path;
  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  // stall: how long the request waits before it is handled normally; zero waits until release_stalls().
  std::chrono::milliseconds stall{0};

  // 401 with an error body, whatever the token.
  static Fault unauthorized(std::string path = {});
  // A reply with this status and body.
  static Fault reply(int status, std::string body, std::string path = {},
                     std::string content_type = "application/json");
  // The request waits, then goes on as usual.
  static Fault stall_for(std::chrono::milliseconds duration, std::string path = {});
  static Fault stall_until_released(std::string path = {});
  // Status 200 whose body breaks off after `partial` bytes: the connection closes before the declared
  // length was sent.
  static Fault cut(std::string partial = {}, std::string path = {});
};

// A streamed model reply: the body is written piece by piece, each piece in its own chunk with a short pause
// between pieces, so the client receives it split at exactly these byte positions.
struct StreamScript {
  std::vector<std::string> pieces;
  // After this many pieces the connection is closed mid-body.
  std::optional<std::size_t> reset_after;
  // After this many pieces the stream stalls until release_stalls() (or the client leaves).
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds gap{15};
};

// A scripted reply of a model endpoint.
struct ModelReply {
  int status = 200;
  std::string body;  // a plain reply's body
  std::string content_type = "application/json";
  std::optional<StreamScript> stream;

  // {"choices": [{"message": {"role": "assistant", "content": text}}]}
  static ModelReply text(std::string_view content);
  // {"choices": [{"message": message}]}
  static ModelReply message(Json message);
  static ModelReply raw(int status, std::string body, std::string content_type = "application/json");
  static ModelReply streamed(StreamScript script);
  // {"text": text}, the reply of the transcription endpoint.
  static ModelReply transcript(std::string_view text);
};

// Event-stream text with one data line per piece of content (each followed by a blank line), then the end
// marker when `done` is set.
std::string sse_body(const std::vector<std::string>& contents, bool done = true);
// `body` split at the given byte offsets (ascending, inside the body).
std::vector<std::string> split_at(std::string_view body, const std::vector<std::size_t>& offsets);
// `body` split into pieces of `size` bytes.
std::vector<std::string> split_every(std::string_view body, std::size_t size);

enum class ModelEndpoint { chat, vision, transcription };

struct FakeBackendOptions {
  int port = 0;              // 0: a free port
  std::string upstream_url;  // OpenAI-compatible base URL that unscripted model calls go to
  // Without an upstream, unscripted model calls fail with 500 unless this text is set: then they are
  // answered with it, as a chat reply (streamed when streaming was asked), as the "message" of an "ask"
  // action from the vision endpoint, and as the transcript.
  std::string no_model_reply;
  std::string upstream_api_key;  // sent to the upstream as a bearer token
  std::string upstream_model;    // "model" put into forwarded chat bodies that have none
  std::string upstream_transcription_model = "whisper-1";
  // The SQLite file that keeps the account, the tokens, the memory and the conversations from run to run
  // (see fake_backend_store.h); empty keeps them in memory only, so every backend starts clean.
  std::string database_path;
};

class FakeBackend {
 public:
  explicit FakeBackend(FakeBackendOptions options = {});
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // --- tokens -------------------------------------------------------------------------------------------
  // Issues a fresh valid pair, as a completed sign-in does.
  TokenPair issue_tokens();
  // Every access token issued so far is answered with 401 from now on.
  void expire_access_tokens();
  // Every refresh token issued so far is refused from now on.
  void revoke_refresh_tokens();
  bool access_token_valid(const std::string& token) const;
  bool refresh_token_valid(const std::string& token) const;

  // --- data ---------------------------------------------------------------------------------------------
  // The account returned by GET /me (an `AccountInfo` object; "usage" is also GET /usage). A usage window
  // whose "resets_at" is null is answered with a reset time near ahead: the session window's at the next
  // multiple of 5 hours since the epoch, the weekly window's at the next Monday 00:00 UTC; the default
  // account's windows are such.
  void set_account(OrderedJson account);
  OrderedJson account() const;
  // Adds a remembered fact and returns its id.
  std::string add_memory(std::string content);
  OrderedJson memories() const;
  // Stores a conversation as PUT /conversations/{id} would.
  void put_conversation(const std::string& id, OrderedJson body);
  std::optional<OrderedJson> conversation(const std::string& id) const;
  // The release document of GET /version/latest; none answers 204.
  void set_release(std::optional<Json> document);

  // --- sign-in ------------------------------------------------------------------------------------------
  // "auth_url" of the start reply is <base>/fake-google/authorize?state=..; visiting it redirects to the
  // redirect URI with the state and a code, or with "error" when set here.
  void set_google_error(std::optional<std::string> error);
  // The loopback address the browser is sent back to for `auth_url` (what the authorize page redirects to).
  std::string callback_url_for(const std::string& auth_url) const;

  // --- model endpoints ----------------------------------------------------------------------------------
  // Replies are taken in order; an unscripted call is forwarded upstream when one is configured, answered
  // with `no_model_reply` when that is set, and otherwise answered with 500.
  void push_reply(ModelEndpoint endpoint, ModelReply reply);
  void push_chat(ModelReply reply) { push_reply(ModelEndpoint::chat, std::move(reply)); }
  std::size_t pending_replies(ModelEndpoint endpoint) const;

  // --- faults -------------------------------------------------------------------------------------------
  void inject(Fault fault);
  // Ends the stalls of every request received so far, whether it waits already or is about to.
  void release_stalls();

  // --- recorded requests --------------------------------------------------------------------------------
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_requests();
  // Waits until at least `n` requests to method+path were received (the handler may still run).
  bool wait_for_requests(std::string_view method, std::string_view path, std::size_t n = 1,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

 private:
  // `file_sizes`: the whole size of each file part by name, when its content was cut.
  void handle(const httplib::Request& req, httplib::Response& res,
              const std::map<std::string, std::uint64_t>& file_sizes = {});
  // A POST whose body is read as it arrives (a multipart upload), then handled as any other.
  void handle_streamed(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& content);
  void route(const httplib::Request& req, httplib::Response& res, const RecordedRequest& recorded);
  bool authorized(const httplib::Request& req, httplib::Response& res) const;
  void serve_model(ModelEndpoint endpoint, const httplib::Request& req, httplib::Response& res);
  void forward_upstream(ModelEndpoint endpoint, const httplib::Request& req, httplib::Response& res);
  // Waits `duration` (zero: until released) unless a release came after `generation` was taken.
  void wait_stall(std::chrono::milliseconds duration, std::uint64_t generation);
  TokenPair issue_tokens_locked();

  struct Upstream;

  FakeBackendOptions options_;
  std::unique_ptr<FakeBackendStore> store_;  // null: in memory only; used under mutex_
  std::unique_ptr<Upstream> upstream_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::set<std::string> access_tokens_;
  std::set<std::string> refresh_tokens_;
  OrderedJson account_;
  std::vector<OrderedJson> memories_;
  std::vector<std::pair<std::string, OrderedJson>> conversations_;  // most recently stored last
  std::optional<Json> release_;
  std::optional<std::string> google_error_;
  std::map<std::string, std::string> sign_in_codes_;  // state -> code
  std::map<ModelEndpoint, std::deque<ModelReply>> replies_;
  std::deque<Fault> faults_;
  std::vector<RecordedRequest> requests_;
  std::uint64_t stall_generation_ = 0;
  bool stopping_ = false;
  int serial_ = 0;
};

}  // namespace kivo::testing
