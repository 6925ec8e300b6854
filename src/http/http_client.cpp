/*
 * Runs each HTTP request as a libcurl transfer on a blocking-pool thread and passes its results to
 * a coroutine through a mutex-guarded event queue. HttpClient::send sets up the easy handle, gives
 * it to a Producer, posts Producer::run and waits for the first event, which carries the status
 * and headers. The libcurl callbacks then push body chunks, which HttpResponse::next_chunk takes
 * out through TransferReceiver until an end or a failure closes the sequence. Control flows back
 * through the shared Transfer: a full queue holds the producer up, and a flag with a wake-up call
 * cancels it.
 */
#include "http/http_client.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>

#include "runtime/blocking.h"

namespace kivo {

namespace {

// The producer pauses once this many body bytes wait for the reader.
constexpr std::size_t kMaxQueuedBytes = 1 << 20;
// The transfer thread looks at cancellation and the idle clock at least this often.
constexpr std::chrono::milliseconds kPollInterval{100};

std::atomic<std::size_t> g_transfers_running{0};

std::mutex g_timeouts_mutex;
HttpTimeouts g_timeouts;

// The static's initialiser runs once even when several threads build their first client together;
// the others wait for it.
void global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;
}

// The four-iterator std::equal also compares lengths, so a prefix does not match. The casts are
// needed because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::size_t http_transfers_running() {
  return g_transfers_running.load();
}

HttpTimeouts default_http_timeouts() {
  std::lock_guard lock(g_timeouts_mutex);
  return g_timeouts;
}

void set_default_http_timeouts(HttpTimeouts timeouts) {
  std::lock_guard lock(g_timeouts_mutex);
  g_timeouts = timeouts;
}

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return "GET";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::put:
      return "PUT";
    case HttpMethod::patch:
      return "PATCH";
    case HttpMethod::del:
      return "DELETE";
  }
  return "GET";
}

namespace detail {

// What the transfer thread hands the reader, in order: one head, then chunks, then an end or a failure.
struct TransferEvent {
  // `status` and `headers` matter for a head only; `data` stays empty for a head and an end.
  enum class Kind { head, chunk, end, failure } kind;
  int status = 0;
  HttpHeaders headers;
  std::string data;  // chunk bytes, or the failure text
};

using Doorbell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The state shared by the transfer thread (producer) and the reader (consumer).
struct Transfer {
  // Guards the queue, the byte count, the cancel flag and the `bell` and `multi` pointers while
  // both threads run.
  std::mutex mutex;
  std::condition_variable room;  // signalled when the reader took events, or on cancellation
  std::deque<TransferEvent> events;
  // The sum of data.size() over `events`; header bytes are not counted.
  std::size_t queued_bytes = 0;
  bool cancelled = false;
  Doorbell* bell = nullptr;                  // owned by the reader; null once the reader is gone
  CURLM* multi = nullptr;                    // set while the transfer runs, to wake it on cancellation
  std::shared_ptr<ContextLife> reader_life;  // the reader's io_context, which ringing the bell posts to

  // Producer: queues `event` and wakes the reader, unless its io_context is shutting down.
  void push(TransferEvent event) {
    std::lock_guard lock(mutex);
    // The size has to be read before the event is moved into the queue.
    queued_bytes += event.data.size();
    events.push_back(std::move(event));
    // The bell is rung with the mutex held, so the reader cannot clear and destroy it halfway. A
    // failed try_send is harmless: the channel holds one ring, and a ring already waiting makes
    // the reader look at the queue anyway.
    if (bell) reader_life->while_alive([this] { (void)bell->try_send(boost::system::error_code{}); });
  }

  // With `reader_gone` false the bell stays in place, so the producer's last event can still wake
  // a reader that is waiting.
  void cancel(bool reader_gone) {
    std::lock_guard lock(mutex);
    cancelled = true;
    if (reader_gone) bell = nullptr;
    // curl_multi_wakeup may be called from another thread, and it cuts a running curl_multi_poll
    // short. The mutex keeps the handle valid here, since run() clears `multi` under it before the
    // cleanup.
    if (multi) curl_multi_wakeup(multi);
    // The producer may be blocked in on_body on a full queue, where the libcurl wake-up would not
    // reach it.
    room.notify_all();
  }
};

// The reader's end of a transfer. It owns the bell, while the Transfer is shared with the producer
// and may outlive it.
struct TransferReceiver {
  explicit TransferReceiver(const Executor& executor)
      : shared(std::make_shared<Transfer>()), bell(std::make_unique<Doorbell>(executor, 1)) {
    shared->bell = bell.get();
    shared->reader_life = context_life(executor);
  }
  // The destructor body runs before the members go, so the pointer to the bell is cleared under
  // the mutex before the bell itself is freed.
  ~TransferReceiver() { shared->cancel(/*reader_gone=*/true); }

  // Waits for the next event; a cancelled wait (the awaiting task was cancelled) cancels the transfer.
  Task<TransferEvent> next() {
    // The queue is checked before every wait, because rings and events do not match one to one. If
    // two chunks arrive before a call, they leave one ring: two calls take the chunks without
    // waiting, and the third uses up the old ring, finds the queue empty and waits again.
    for (;;) {
      {
        // The inner scope releases the mutex before the co_await; held across the suspension, it
        // would block the producer's push.
        std::lock_guard lock(shared->mutex);
        if (!shared->events.empty()) {
          TransferEvent event = std::move(shared->events.front());
          shared->events.pop_front();
          shared->queued_bytes -= event.data.size();
          shared->room.notify_all();
          co_return event;
        }
      }
      auto [error] = co_await bell->async_receive(asio::as_tuple(asio::use_awaitable));
      if (error) {
        // The receiver still exists, so the bell is kept. The failure is made here rather than
        // awaited from the producer.
        shared->cancel(false);
        co_return TransferEvent{TransferEvent::Kind::failure, 0, {}, "request cancelled"};
      }
    }
  }

  std::shared_ptr<Transfer> shared;
  std::unique_ptr<Doorbell> bell;
  bool finished = false;  // the end or a failure was seen
  // Kept so that later next_chunk calls repeat the same error.
  std::optional<std::string> failure;
};

}  // namespace detail

using detail::Transfer;
using detail::TransferEvent;
using detail::TransferReceiver;

// ---------------------------------------------------------------------------------------------------------
// The transfer thread.

namespace {

// Feeds one part's content from its source to libcurl as the body goes out.
struct PartReader {
  std::shared_ptr<const BodySource> source;
  std::uint64_t offset = 0;
  // Points to the Producer's `read_failure`; the Producer owns this reader too.
  std::string* failure = nullptr;  // where a failed read is noted for the transfer's error

  // The libcurl read callback: it returns the number of bytes copied, 0 at the end of the part, or
  // the abort code.
  static size_t read(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<PartReader*>(user);
    const std::uint64_t total = self->source->size();
    // Asks for no more than what is left: with 10 bytes in total, offset 8 and a 16-byte buffer,
    // `want` is 2.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, total - self->offset));
    if (want == 0) return 0;
    auto got = self->source->read_at(self->offset, buffer, want);
    if (!got) {
      *self->failure = got.error().message();
      return CURL_READFUNC_ABORT;
    }
    // Bytes are still due here, so returning 0 would pass for a normal end although the part was
    // announced with its full size.
    if (*got == 0) {
      *self->failure = fmt::format("the file ended after {} of its {} bytes", self->offset, total);
      return CURL_READFUNC_ABORT;
    }
    self->offset += *got;
    return *got;
  }

  // Lets libcurl rewind a part when it has to send the body again. An offset equal to the size is
  // accepted, and the next read then gives 0.
  static int seek(void* user, curl_off_t offset, int origin) {
    auto* self = static_cast<PartReader*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > self->source->size())
      return CURL_SEEKFUNC_FAIL;
    self->offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
};

// Owns what one transfer needs and serves as the user pointer of the callbacks, so its address
// must not change while libcurl runs. Its own fields need no lock: send() fills them before
// posting, and from then on the transfer thread alone uses them.
struct Producer {
  std::shared_ptr<Transfer> shared;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  // libcurl keeps raw pointers to the readers; the unique_ptr keeps each one in place when the
  // vector grows.
  std::vector<std::unique_ptr<PartReader>> part_readers;
  std::string read_failure;  // a part's source that could not be read
  HttpTimeouts timeouts;
  // The idle clock, reset by header lines, body data and changed progress counts.
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool head_sent = false;
  bool following_redirects = false;
  HttpHeaders headers;
  // libcurl writes its detailed error message here, so the buffer must live as long as the easy
  // handle uses it.
  char error_text[CURL_ERROR_SIZE] = {};

  // Setting the form and the header list on the easy handle does not hand over their ownership, so
  // all three are freed here.
  ~Producer() {
    if (mime) curl_mime_free(mime);
    if (header_list) curl_slist_free_all(header_list);
    if (easy) curl_easy_cleanup(easy);
  }

  bool cancelled() {
    std::lock_guard lock(shared->mutex);
    return shared->cancelled;
  }

  // Pushes the head once, whichever caller comes first: the end of a header block, the first body
  // data or a successful end. This keeps the head ahead of any chunk or end event.
  void send_head() {
    if (head_sent) return;
    head_sent = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    shared->push(TransferEvent{TransferEvent::Kind::head, static_cast<int>(status), std::move(headers), {}});
    headers.clear();
  }

  // Called by libcurl for each header line. Returning anything but `length` would abort the
  // transfer, so lines that are skipped return it too.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Producer*>(user);
    const std::size_t length = size * count;
    self->last_activity = Clock::now();
    if (self->head_sent) return length;  // trailers
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.empty()) {
      // The end of a header block: an interim 1xx block is followed by the real one.
      long status = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
      // A redirect that is being followed is followed by the next reply's block.
      const bool followed = self->following_redirects && status >= 300 && status <= 399 &&
                            std::any_of(self->headers.begin(), self->headers.end(),
                                        [](const auto& header) { return iequals(header.first, "Location"); });
      // While following, a 302 with a Location is dropped and the next reply is awaited; a 304
      // without one goes on to the reader as the response.
      if (followed) {
        self->headers.clear();
        return length;
      }
      // A 103 block sends nothing, and the status line after it clears its headers. A 200 or a 404
      // sends the head.
      if (status >= 200 || status == 0) self->send_head();
      return length;
    }
    // A status line opens a new block, so fields of an earlier block must not mix with the ones
    // that follow.
    if (line.starts_with("HTTP/")) {
      self->headers.clear();
      return length;
    }
    // "Content-Type: text/html" is stored as the pair "Content-Type" and "text/html"; a line
    // without a colon is ignored.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    self->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Producer*>(user);
    const std::size_t length = size * count;
    self->send_head();
    {
      // Waiting here blocks the thread that drives libcurl, so nothing more is read from the
      // connection until the reader catches up. The limit is tested before the new data is added:
      // at one byte below it, a whole further chunk still goes in.
      std::unique_lock lock(self->shared->mutex);
      self->shared->room.wait(
          lock, [&] { return self->shared->cancelled || self->shared->queued_bytes < kMaxQueuedBytes; });
      if (self->shared->cancelled) return 0;  // aborts the transfer
    }
    // The lock above has been released by now; push() takes the same mutex, which is not
    // recursive.
    if (length > 0)
      self->shared->push(TransferEvent{TransferEvent::Kind::chunk, 0, {}, std::string(data, length)});
    // Taken after the wait, so time spent on a slow reader does not count as an idle connection.
    self->last_activity = Clock::now();
    return length;
  }

  // libcurl also calls this when nothing has moved, so only a changed total resets the idle clock.
  // Upload counts as well, which keeps a long upload alive. A non-zero result aborts the transfer.
  static int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* self = static_cast<Producer*>(user);
    if (down != self->last_down || up != self->last_up) {
      self->last_down = down;
      self->last_up = up;
      self->last_activity = Clock::now();
    }
    return self->cancelled() ? 1 : 0;
  }

  // Prefers the detailed message and falls back to the general text of the code when libcurl wrote
  // none.
  std::string failure_text(CURLcode code) const {
    if (error_text[0] != '\0') return error_text;
    return curl_easy_strerror(code);
  }

  // Drives the transfer to its end on the calling thread. Every path pushes exactly one closing
  // event, an end or a failure, so a waiting reader is released.
  void run() {
    CURLM* multi = curl_multi_init();
    if (!multi) {
      shared->push(TransferEvent{TransferEvent::Kind::failure, 0, {}, "cannot start the transfer"});
      return;
    }
    curl_multi_add_handle(multi, easy);
    {
      // From here on cancel() can interrupt the poll. A cancellation that came earlier is found by
      // the flag check in the loop.
      std::lock_guard lock(shared->mutex);
      shared->multi = multi;
    }
    // Restarts the idle clock, so time spent queued for a pool thread is not counted.
    last_activity = Clock::now();
    std::optional<std::string> failure;
    for (;;) {
      int running = 0;
      const CURLMcode multi_code = curl_multi_perform(multi, &running);
      if (multi_code != CURLM_OK) {
        failure = curl_multi_strerror(multi_code);
        break;
      }
      // The multi handle holds a single transfer, so zero running means it is over, and its result
      // is in the message queue.
      if (running == 0) {
        int left = 0;
        CURLcode code = CURLE_OK;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
          if (message->msg == CURLMSG_DONE) code = message->data.result;
        }
        // When a part could not be read, libcurl knows only that a callback aborted; the noted
        // text tells the cause.
        if (code != CURLE_OK) failure = read_failure.empty() ? failure_text(code) : read_failure;
        break;
      }
      if (cancelled()) break;
      const auto idle = Clock::now() - last_activity;
      if (idle >= timeouts.idle) {
        failure = fmt::format("no data received for {} ms", timeouts.idle.count());
        break;
      }
      // Sleeps until the next check or the idle limit, whichever is nearer: with a limit of 250 ms
      // and 200 ms idle, it waits 50 ms. A rest below one millisecond is cut to 0 by the cast and
      // raised to 1, so the loop does not spin.
      const auto wait = std::min<Clock::duration>(kPollInterval, timeouts.idle - idle);
      const int wait_ms =
          std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    {
      // Must come before the cleanup, or cancel() could wake a handle that has been freed.
      std::lock_guard lock(shared->mutex);
      shared->multi = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);

    // Tested first because a cancelled transfer often also ends with a libcurl error, which would
    // hide the real reason.
    if (cancelled()) {
      shared->push(TransferEvent{TransferEvent::Kind::failure, 0, {}, "request cancelled"});
    } else if (failure) {
      shared->push(TransferEvent{TransferEvent::Kind::failure, 0, {}, std::move(*failure)});
    } else {
      // Covers a successful transfer for which neither callback has sent the head; otherwise it
      // does nothing.
      send_head();
      shared->push(TransferEvent{TransferEvent::Kind::end, 0, {}, {}});
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Client.

struct HttpClient::Handle {
  // Null once send() has taken it over.
  CURL* easy = nullptr;
  HttpTimeouts timeouts;
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
  }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The moves and the destructor are defined here because Handle is an incomplete type in the
// header.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpTimeouts timeouts) {
  // Comes before the first easy handle, as libcurl's global set-up has to be done by then.
  global_init();
  auto handle = std::make_unique<Handle>();
  handle->easy = curl_easy_init();
  if (!handle->easy) return Error("cannot build the HTTP client");
  handle->timeouts = timeouts;
  return HttpClient(std::move(handle));
}

Task<Result<HttpResponse>> HttpClient::send(HttpRequest request) && {
  if (!handle_ || !handle_->easy) co_return Error("the HTTP client was already used");
  auto producer = std::make_shared<Producer>();
  // Leaves null behind, so a second send() is refused and ~Handle does not free a handle the
  // producer now owns.
  producer->easy = std::exchange(handle_->easy, nullptr);
  producer->timeouts = handle_->timeouts;
  CURL* easy = producer->easy;

  // libcurl copies string options, so the strings passed here need not outlive the call.
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // The path goes out as written: "." and ".." segments are not folded into another path.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // Keeps libcurl from using signals for time-outs, which do not suit transfers on several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  const std::string protocols = request.protocols.empty() ? "http,https" : request.protocols;
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols.c_str());
  if (request.follow_redirects) {
    producer->following_redirects = true;
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
  }
  // libcurl enforces the connect time-out; the idle one is watched in Producer::run.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(producer->timeouts.connect.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, producer->error_text);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Producer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, producer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Producer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, producer.get());
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Producer::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, producer.get());
  // The progress callback is off by default; without this line on_progress would not be called.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  // A large body is sent at once, without waiting for "100 Continue".
  producer->header_list = curl_slist_append(producer->header_list, "Expect:");
  for (const auto& [name, value] : request.headers) {
    producer->header_list =
        curl_slist_append(producer->header_list, fmt::format("{}: {}", name, value).c_str());
  }
  // libcurl keeps this pointer and does not copy the list, so the producer holds it until the
  // transfer is over.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, producer->header_list);

  if (!request.form.empty()) {
    producer->mime = curl_mime_init(easy);
    for (const auto& part : request.form) {
      curl_mimepart* field = curl_mime_addpart(producer->mime);
      curl_mime_name(field, part.name.c_str());
      if (part.source) {
        auto& reader = producer->part_readers.emplace_back(
            std::make_unique<PartReader>(PartReader{part.source, 0, &producer->read_failure}));
        // Giving the size beforehand lets libcurl work out the length of the whole form without
        // reading the source.
        curl_mime_data_cb(field, static_cast<curl_off_t>(part.source->size()), &PartReader::read,
                          &PartReader::seek, nullptr, reader.get());
      } else {
        // Copies the content with an explicit length, so it may contain zero bytes.
        curl_mime_data(field, part.data.data(), part.data.size());
      }
      if (!part.filename.empty()) curl_mime_filename(field, part.filename.c_str());
      if (!part.content_type.empty()) curl_mime_type(field, part.content_type.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, producer->mime);
  } else if (request.body) {
    // The size must be set before COPYPOSTFIELDS; otherwise libcurl measures the data as a C
    // string and stops at the first zero byte.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data());
  } else if (request.method == HttpMethod::post) {
    // A POST without content still needs an explicit empty body, or libcurl would try to read one
    // through its read callback.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, "");
  }
  switch (request.method) {
    case HttpMethod::get:
      // Setting a body or form has switched libcurl to POST, so a GET that carries one replaces
      // just the verb; HTTPGET would drop the body.
      if (!request.body && request.form.empty())
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      else
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
      break;
    // Nothing to set: each branch above, form, body or empty body, has already made the request a
    // POST.
    case HttpMethod::post:
      break;
    case HttpMethod::put:
    case HttpMethod::patch:
    case HttpMethod::del:
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(http_method_name(request.method)).c_str());
      break;
  }

  // The bell is bound to the awaiting coroutine's executor, so its waits complete there and not on
  // the pool thread.
  auto receiver = std::make_unique<TransferReceiver>(co_await asio::this_coro::executor);
  producer->shared = receiver->shared;
  // Counted before the post, so a transfer that still waits for a pool thread is included.
  g_transfers_running.fetch_add(1);
  // The lambda shares ownership of the producer, which therefore survives if this coroutine is
  // destroyed during the transfer.
  asio::post(blocking_pool(), [producer] {
    producer->run();
    g_transfers_running.fetch_sub(1);
  });

  TransferEvent event = co_await receiver->next();
  switch (event.kind) {
    case TransferEvent::Kind::head:
      // The response takes the receiver and the transfer goes on. In the other branches the
      // receiver is destroyed on return, which cancels it.
      co_return HttpResponse(event.status, std::move(event.headers), std::move(receiver));
    case TransferEvent::Kind::failure:
      co_return Error(std::move(event.data));
    default:
      co_return Error("the reply has no head");
  }
}

// ---------------------------------------------------------------------------------------------------------
// Response.

HttpResponse::HttpResponse(int status, HttpHeaders headers, std::unique_ptr<TransferReceiver> body)
    : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
// Assigning over a response destroys its old receiver and so cancels a transfer still running
// there.
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [key, value] : headers_) {
    // The search goes on after a match: with two headers of the same name, the second value is
    // returned.
    if (iequals(key, name)) found = value;
  }
  return found;
}

Task<Result<std::optional<std::string>>> HttpResponse::next_chunk() {
  // A moved-from response has no receiver and reads as an ended body.
  if (!body_) co_return std::optional<std::string>();
  // Tested before `finished`, since a failure sets both and a repeated call would otherwise look
  // like a normal end.
  if (body_->failure) co_return Error(*body_->failure);
  if (body_->finished) co_return std::optional<std::string>();
  TransferEvent event = co_await body_->next();
  switch (event.kind) {
    case TransferEvent::Kind::chunk:
      co_return std::optional<std::string>(std::move(event.data));
    case TransferEvent::Kind::failure:
      body_->finished = true;
      // Copied, because the next line moves the text out.
      body_->failure = event.data;
      co_return Error(std::move(event.data));
    default:
      body_->finished = true;
      co_return std::optional<std::string>();
  }
}

// Joins whatever next_chunk has not yet given out; on a failure the part collected so far is
// dropped and just the error is returned.
Task<Result<std::string>> HttpResponse::read_all() {
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return std::move(chunk).error();
    if (!chunk->has_value()) co_return body;
    body += **chunk;
  }
}

// Keeps the bell, so a task waiting in next_chunk is still woken. Chunks already queued are
// delivered before the failure.
void HttpResponse::cancel() {
  if (body_) body_->shared->cancel(false);
}

// ---------------------------------------------------------------------------------------------------------

std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      // Codes not listed, such as 299 or 306, give an empty view. The other results point to
      // string literals and stay valid.
      return {};
  }
}

}  // namespace kivo
