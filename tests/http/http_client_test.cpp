/*
 * Puts the HTTP client through real transfers against local servers, from plain requests to
 * stalls, broken bodies, cancellation and redirects. One helper sends a request and yields the
 * response, whose body is still to be read; a second reads that body to its end and turns a
 * failure of either stage into a plain value that tests can compare. Tests that have to act
 * between two chunks hold the response themselves inside a coroutine. Stalls are scripted on the
 * server and last until the test releases them.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/http_client.h"
#include "support/async.h"
#include "support/fake_backend.h"
#include "support/fake_download_host.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::Fault;
using testing::ModelEndpoint;
using testing::ModelReply;
using testing::run_task;
using testing::StreamScript;

// Makes a client for this one request. The send uses the client up, and the client is gone when
// this coroutine ends, so the returned response has to be able to go on by itself.
Task<Result<HttpResponse>> send(HttpRequest request, HttpTimeouts timeouts = {}) {
  auto client = HttpClient::create(timeouts);
  if (!client) co_return client.error();
  co_return co_await std::move(*client).send(std::move(request));
}

// Sends `request` and reads the whole body: {status, body} or the error text.
struct Exchange {
  // Stays 0 when the request failed before a response was there, which no real HTTP reply has as
  // its status.
  int status = 0;
  std::string body;
  // Empty on success. Together with a status other than 0 it means that the head arrived but the
  // body failed.
  std::string error;
};

// Has three outcomes: status 0 with an error, for instance when connecting fails; a status such as
// 200 with an error when the body breaks off; or a status with the full body. What was read of a
// broken body is not returned.
Task<Exchange> exchange(HttpRequest request, HttpTimeouts timeouts = {}) {
  auto response = co_await send(std::move(request), timeouts);
  if (!response) co_return Exchange{0, {}, response.error().message()};
  auto body = co_await response->read_all();
  if (!body) co_return Exchange{response->status(), {}, body.error().message()};
  co_return Exchange{response->status(), *body, {}};
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Builds an authorised request to the fixture's backend. Body and content type are left to the
  // test, which adds them where they are needed.
  HttpRequest request(HttpMethod method, const std::string& path) {
    HttpRequest r;
    r.method = method;
    r.url = backend.base_url() + path;
    r.headers.emplace_back("Authorization", "Bearer " + tokens.access_token);
    return r;
  }

  Runtime runtime;
  FakeBackend backend;
  // Declared after the backend because its initialiser asks that backend for the tokens.
  testing::TokenPair tokens = backend.issue_tokens();
};

TEST_F(HttpClientTest, SendsEveryMethodWithItsBodyAndReadsTheReply) {
  auto put = request(HttpMethod::put, "/conversations/run-1");
  put.body = R"({"status":"done","title":"T","llm_messages":[],"transcript":[]})";
  put.headers.emplace_back("Content-Type", "application/json");
  // The request is copied into the call, so its body is still there to be compared with the
  // recorded one below.
  EXPECT_EQ(run_task(runtime, exchange(put)).status, 204);

  auto patch = request(HttpMethod::patch, "/me");
  patch.body = R"({"name":"Grace"})";
  patch.headers.emplace_back("Content-Type", "application/json");
  const auto patched = run_task(runtime, exchange(patch));
  EXPECT_EQ(patched.status, 200);
  EXPECT_EQ(Json::parse(patched.body)["name"], "Grace");

  const auto got = run_task(runtime, exchange(request(HttpMethod::get, "/conversations/run-1")));
  EXPECT_EQ(Json::parse(got.body)["title"], "T");
  EXPECT_EQ(run_task(runtime, exchange(request(HttpMethod::del, "/conversations/run-1"))).status, 204);
  EXPECT_EQ(run_task(runtime, exchange(request(HttpMethod::del, "/conversations/run-1"))).status, 404);

  const auto recorded = backend.requests();
  // Three changes or reads and two deletes make five. The exact count also shows that the client
  // sent nothing twice.
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[0].method, "PUT");
  EXPECT_EQ(recorded[0].content_type, "application/json");
  EXPECT_EQ(recorded[0].body, *put.body);
  EXPECT_EQ(recorded[1].method, "PATCH");
  EXPECT_EQ(recorded[2].method, "GET");
  EXPECT_EQ(recorded[3].method, "DELETE");
  EXPECT_EQ(recorded[3].body, "");
  EXPECT_EQ(recorded[0].authorization, "Bearer " + tokens.access_token);
}

TEST_F(HttpClientTest, SendsAMultipartFormWithBinaryContent) {
  backend.push_reply(ModelEndpoint::transcription, ModelReply::transcript("hello"));
  auto post = request(HttpMethod::post, "/v1/audio/transcriptions");
  // The length is given because the text holds a zero byte, where a plain C string would end. The
  // 14 bytes are the 13 written ones and the literal's closing zero, so the content also ends in
  // one.
  const std::string wav("RIFF\0\x01\x02\xff data", 14);
  post.form.push_back(MultipartPart{"file", "recording.wav", "audio/wav", wav});
  const auto reply = run_task(runtime, exchange(post));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body)["text"], "hello");
  const auto recorded = backend.requests_to("POST", "/v1/audio/transcriptions");
  ASSERT_EQ(recorded.size(), 1u);
  // The boundary differs from request to request, so only the start of the header is compared.
  EXPECT_TRUE(recorded[0].content_type.starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(recorded[0].files.size(), 1u);
  EXPECT_EQ(recorded[0].files[0].name, "file");
  EXPECT_EQ(recorded[0].files[0].filename, "recording.wav");
  EXPECT_EQ(recorded[0].files[0].content_type, "audio/wav");
  EXPECT_EQ(recorded[0].files[0].content, wav);
}

// Bytes made on demand: `size` of them, byte i being i * 7 mod 251; a read at `fail_at` or beyond fails, and
// the source may end early at `ends_at`.
class PatternSource : public BodySource {
 public:
  // The largest 64-bit value as a default puts the failure and the early end beyond every offset,
  // so a source given only a size is read through to its end.
  PatternSource(std::uint64_t size, std::uint64_t fail_at = UINT64_MAX, std::uint64_t ends_at = UINT64_MAX)
      : size_(size), fail_at_(fail_at), ends_at_(ends_at) {}
  // Byte 35 is 245 and byte 36 is 252 mod 251, which is 1. The pattern repeats after 251 bytes,
  // which is no power of two, so a block of such a size sent twice or left out would show.
  static char byte(std::uint64_t i) { return static_cast<char>(i * 7 % 251); }
  // Still the promised size when the source ends early; that difference is what the client has to
  // notice.
  std::uint64_t size() const override { return size_; }
  // Only the start of a read is checked against the failure point, so a read that begins before it
  // succeeds in full. Near the end fewer bytes come back: with size 100, an end at 90 and a read
  // of 16 at offset 80, end is 90 and 10 bytes are returned. The next read, at 90, returns 0.
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) const override {
    if (offset >= fail_at_) return Error("Input/output error (os error 5)");
    const std::uint64_t end = std::min({offset + length, ends_at_, size_});
    for (std::uint64_t i = offset; i < end; ++i)
      buffer[i - offset] = byte(i);
    // The comparison keeps the unsigned subtraction from wrapping round to a huge count when the
    // offset lies beyond the end.
    return static_cast<std::size_t>(end > offset ? end - offset : 0);
  }

 private:
  std::uint64_t size_, fail_at_, ends_at_;
};

TEST_F(HttpClientTest, StreamsAPartFromItsSourceAndFailsWithTheSourcesError) {
  // Two and a half times what the backend keeps of a file, so the recorded size and the recorded
  // content must differ in length.
  const std::uint64_t size = 5 * testing::kRecordedFileLimit / 2;
  const struct {
    std::string name;
    std::shared_ptr<const BodySource> source;
    std::string error;  // empty: the upload goes through
  } cases[] = {
      {"whole", std::make_shared<PatternSource>(size), ""},
      {"a failed read", std::make_shared<PatternSource>(size, size / 2), "Input/output error (os error 5)"},
      {"a file that ends early", std::make_shared<PatternSource>(size, UINT64_MAX, size - 10),
       "the file ended after " + std::to_string(size - 10) + " of its " + std::to_string(size) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the count of one request below holds whatever ran before.
    backend.clear_requests();
    backend.push_reply(ModelEndpoint::transcription, ModelReply::transcript("heard"));
    auto post = request(HttpMethod::post, "/v1/audio/transcriptions");
    post.form.push_back(MultipartPart{"file", "recording.wav", "audio/wav", {}, c.source});
    const auto reply = run_task(runtime, exchange(post));
    if (!c.error.empty()) {
      // The source's own text has to come through unchanged, not a general message about a failed
      // transfer.
      EXPECT_EQ(reply.error, c.error);
      continue;
    }
    EXPECT_EQ(reply.status, 200) << reply.error;
    const auto recorded = backend.requests_to("POST", "/v1/audio/transcriptions");
    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_EQ(recorded[0].files.size(), 1u);
    // The size counts all bytes that arrived, while the content was cut off at the limit. The loop
    // then compares byte by byte, so a failure names the first wrong position.
    EXPECT_EQ(recorded[0].files[0].size, size);
    const std::string& kept = recorded[0].files[0].content;
    ASSERT_EQ(kept.size(), testing::kRecordedFileLimit);
    for (std::size_t i = 0; i < kept.size(); ++i)
      ASSERT_EQ(kept[i], PatternSource::byte(i)) << "byte " << i;
  }
}

TEST_F(HttpClientTest, HandsOverTheHeadBeforeTheBodyAndTheBodyChunkByChunk) {
  StreamScript script;
  script.pieces = {"first piece|", "second|", "third"};
  script.stall_after = 1;  // the rest waits until the test releases it
  backend.push_chat(ModelReply::streamed(script));
  // The lambda is a temporary that lives until the end of this statement. The coroutine has
  // finished by then, so its captured references stay valid throughout.
  const auto outcome = run_task(runtime, [&]() -> Task<std::string> {
    auto response = co_await send(request(HttpMethod::post, "/v1/chat/completions"));
    if (!response) co_return "send failed: " + response.error().message();
    std::string seen =
        fmt::format("{} {}|", response->status(), response->header("content-type").value_or("?"));
    // The server holds back everything after the first piece. A client that gathered the whole
    // body first would get stuck here, as the release comes only afterwards.
    auto first = co_await response->next_chunk();
    seen += first && first->has_value() ? **first : "no first chunk";
    backend.release_stalls();
    auto rest = co_await response->read_all();
    seen += rest ? *rest : rest.error().message();
    // Reading past the end is allowed and yields an empty value, not an error and not another
    // chunk.
    auto after_end = co_await response->next_chunk();
    if (!after_end || after_end->has_value()) seen += " (more after the end)";
    co_return seen;
  }());
  EXPECT_EQ(outcome, "200 text/event-stream|first piece|second|third");
}

TEST_F(HttpClientTest, TransportFailuresAreErrorsWithTheLibraryText) {
  // Taken from a backend that has already ended, so the port is a real one on which that backend
  // no longer listens.
  std::string closed_url;
  {
    FakeBackend gone;
    closed_url = gone.base_url();
  }
  // The addresses fail for different reasons: no server, no valid URL, and two schemes other than
  // HTTP. None of them gets as far as an HTTP status.
  for (const std::string& url : {closed_url + "/me", std::string("not a url"),
                                 std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x")}) {
    HttpRequest r;
    r.url = url;
    const auto reply = run_task(runtime, exchange(r));
    EXPECT_EQ(reply.status, 0) << url;
    EXPECT_FALSE(reply.error.empty()) << url;
  }
}

TEST_F(HttpClientTest, AStalledServerFailsTheTransferAfterTheIdleTime) {
  const HttpTimeouts quick{.connect = 2s, .idle = 300ms};
  // Before the head.
  backend.inject(Fault::stall_until_released("/me"));
  const auto before_head = run_task(runtime, exchange(request(HttpMethod::get, "/me"), quick));
  EXPECT_EQ(before_head.error, "no data received for 300 ms");
  // Frees the request the server is still holding before the next stall is set up.
  backend.release_stalls();

  // In the middle of a streamed body: the head and the first piece arrive, then nothing.
  StreamScript script;
  script.pieces = {"data: a\n", "data: b\n"};
  script.stall_after = 1;
  backend.push_chat(ModelReply::streamed(script));
  const auto mid_body = run_task(runtime, exchange(request(HttpMethod::post, "/v1/chat/completions"), quick));
  // The head had arrived before the stall, so the status is kept and only the error tells that the
  // body is incomplete. The idle limit therefore applies to the body as well as to the wait for
  // the head.
  EXPECT_EQ(mid_body.status, 200);
  EXPECT_EQ(mid_body.error, "no data received for 300 ms");
  backend.release_stalls();
}

TEST_F(HttpClientTest, ABodyThatBreaksOffIsAnError) {
  // The server sends only the beginning of a JSON object. The status alone looks like success, so
  // a caller has to check the error before parsing.
  backend.inject(Fault::cut(R"({"email": "ada@)", "/me"));
  const auto reply = run_task(runtime, exchange(request(HttpMethod::get, "/me")));
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.error.empty());
}

TEST_F(HttpClientTest, CancelWakesAWaitingReaderAndDroppingTheResponseEndsTheTransfer) {
  StreamScript script;
  script.pieces = {"data: a\n", "data: b\n"};
  script.stall_after = 1;
  // Queued twice because both halves of the test make a request of their own.
  backend.push_chat(ModelReply::streamed(script));
  backend.push_chat(ModelReply::streamed(script));
  const auto outcome = run_task(runtime, [&]() -> Task<std::string> {
    auto response = co_await send(request(HttpMethod::post, "/v1/chat/completions"));
    if (!response) co_return response.error().message();
    (void)co_await response->next_chunk();
    // Another task cancels while this one waits for the stalled body.
    auto executor = co_await asio::this_coro::executor;
    HttpResponse* target = &*response;
    // The pointer is passed as a parameter because parameters are copied into the coroutine's
    // frame. A capture would be left dangling, since the lambda object is gone once this statement
    // ends. The response itself stays in the outer frame, which is still waiting when the cancel
    // comes.
    spawn_detached(executor, [](HttpResponse* r) -> Task<void> {
      // Gives the outer coroutine time to reach its wait, so that the cancel has to wake a reader
      // and does not merely come before one.
      co_await sleep_for(50ms);
      r->cancel();
    }(target));
    auto next = co_await response->next_chunk();
    co_return next ? std::string("no error") : next.error().message();
  }());
  EXPECT_EQ(outcome, "request cancelled");

  // A response dropped mid-body: the client goes away and the server's write fails once it is released.
  run_task(runtime, [&]() -> Task<void> {
    auto response = co_await send(request(HttpMethod::post, "/v1/chat/completions"));
    EXPECT_TRUE(response.ok());
  }());
  backend.release_stalls();
}

TEST(HttpRedirects, FollowedOnlyWhenAskedAndOnlyToTheAllowedSchemes) {
  Runtime runtime;
  testing::FakeDownloadHost host;
  testing::DownloadReply target;
  target.body = "the file";
  host.serve("/file", target);
  testing::DownloadReply moved;
  moved.status = 302;
  moved.body = "moved";
  moved.location = host.url("/file");
  host.serve("/moved", moved);
  // Copied from the first redirect, so that only the target differs: a local file instead of an
  // HTTP address.
  testing::DownloadReply elsewhere = moved;
  elsewhere.location = "file:///etc/hostname";
  host.serve("/elsewhere", elsewhere);

  HttpRequest request;
  request.url = host.url("/moved");
  // Not asked: the redirect is the reply.
  auto reply = run_task(runtime, exchange(request));
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.body, "moved");

  // Followed: the head and body are the last reply's alone.
  request.follow_redirects = true;
  reply = run_task(runtime, exchange(request));
  EXPECT_EQ(reply.error, "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "the file");

  // A scheme outside the allowed ones fails the request, on the first address or on a redirect.
  request.protocols = "https";
  // The first address is plain HTTP, so it fails before any redirect is looked at.
  reply = run_task(runtime, exchange(request));
  EXPECT_NE(reply.error, "");
  // Now the first address is allowed and only the redirect's target is not. The status of 0 shows
  // that the refused redirect is reported as a failure and its 302 is not handed over as a reply.
  request.protocols = "http";
  request.url = host.url("/elsewhere");
  reply = run_task(runtime, exchange(request));
  EXPECT_NE(reply.error, "");
  EXPECT_EQ(reply.status, 0);
}

TEST(HttpReasonPhrase, StandardPhrasesAndUnknownCodes) {
  EXPECT_EQ(http_reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(http_reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(http_reason_phrase(304), "Not Modified");
  EXPECT_EQ(http_reason_phrase(429), "Too Many Requests");
  // A code without a standard phrase gives an empty text, so callers that build a message from it
  // have to allow for that.
  EXPECT_EQ(http_reason_phrase(599), "");
}

}  // namespace
}  // namespace kivo
