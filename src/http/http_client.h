// An HTTP client over libcurl. One client sends one request: the status and headers come first, the body
// follows chunk by chunk as it arrives, and dropping the response cancels the transfer. Every transfer is
// bounded by a connect time-out and an idle time-out (no byte moved either way), never by a total time, so a
// streamed body may last as long as the server keeps sending.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "util/error.h"

namespace kivo {

// Connecting (TCP and TLS) must be done within this time.
inline constexpr std::chrono::milliseconds kHttpConnectTimeout{15'000};
// A transfer fails when no byte was sent or received for this long, waiting for the reply head included.
inline constexpr std::chrono::milliseconds kHttpIdleTimeout{120'000};

// The most redirects a request that follows them goes through.
inline constexpr long kHttpMaxRedirects = 10;

struct HttpTimeouts {
  std::chrono::milliseconds connect = kHttpConnectTimeout;
  std::chrono::milliseconds idle = kHttpIdleTimeout;
};

// The time-outs of every client built from now on (tests shorten them).
HttpTimeouts default_http_timeouts();
void set_default_http_timeouts(HttpTimeouts timeouts);

// How many transfers are queued or running on the blocking pool now. A runtime whose tasks awaited
// transfers may only be destroyed once none is left (tests wait for this after stopping it).
std::size_t http_transfers_running();

enum class HttpMethod { get, post, put, patch, del };
std::string_view http_method_name(HttpMethod method);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The content of a body part that is read while the request goes out, so that it is never held whole in
// memory. Read from the transfer's thread.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The number of bytes the part carries.
  virtual std::uint64_t size() const = 0;
  // Copies up to `length` bytes from `offset` into `buffer` and gives their number (0 only at the end). An
  // error fails the request with its text.
  virtual Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) const = 0;
};

// One part of a multipart/form-data body.
struct MultipartPart {
  std::string name;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: none declared
  std::string data;          // the content, unless `source` is set
  // The content, read from its first byte by every request that carries the part (a request sent again
  // reads it again).
  std::shared_ptr<const BodySource> source;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;  // sent as it is (set a Content-Type header with it)
  std::vector<MultipartPart> form;  // when not empty, the body is this multipart form
  // The schemes the request may use, comma-separated as libcurl names them; empty: "http,https".
  std::string protocols;
  // Follows redirects (at most kHttpMaxRedirects), to addresses of `protocols` only; a redirect to another
  // scheme fails the request. Otherwise a redirect is the response.
  bool follow_redirects = false;
};

namespace detail {
struct TransferReceiver;
}

class HttpResponse {
 public:
  HttpResponse(int status, HttpHeaders headers, std::unique_ptr<detail::TransferReceiver> body);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();  // cancels a transfer whose body was not read to the end

  int status() const { return status_; }
  const HttpHeaders& headers() const { return headers_; }
  // The last header of that name (compared without case), or none.
  std::optional<std::string> header(std::string_view name) const;

  // The next piece of the body as it arrived; none once the body has ended. An error is the transfer's
  // failure text ("request cancelled" after cancel()).
  Task<Result<std::optional<std::string>>> next_chunk();
  // The rest of the body.
  Task<Result<std::string>> read_all();
  // Stops the transfer; safe from any thread, also while another task waits in next_chunk().
  void cancel();

 private:
  int status_ = 0;
  HttpHeaders headers_;
  std::unique_ptr<detail::TransferReceiver> body_;
};

class HttpClient {
 public:
  // A new client; fails with the HTTP library's text when it cannot be built.
  static Result<HttpClient> create(HttpTimeouts timeouts = default_http_timeouts());

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends `request` and waits for the reply's status and headers; the body is left to the caller. Fails with
  // the transfer's error text (no connection, name resolution, TLS, an invalid URL, a time-out).
  Task<Result<HttpResponse>> send(HttpRequest request) &&;

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The standard reason phrase of `status` ("Internal Server Error"), or empty when it has none.
std::string_view http_reason_phrase(int status);

}  // namespace kivo
