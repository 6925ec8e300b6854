/*
 * Tests the loopback listener by itself over real sockets: the test sends raw requests while
 * wait_for_callback runs on the runtime. start() opens the listener, learns its port and launches
 * the wait, and result() blocks until the wait has ended and hands out what it stored. The two
 * share outcome, which must not be read before done is ready. Expected replies come from the same
 * helper and constant as the real ones, so these tests check which reply is sent; its exact bytes
 * are tested with the callback functions.
 */
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/use_future.hpp>

#include "backend/loopback_listener.h"
#include "backend/sign_in_callback.h"
#include "support/raw_tcp.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::raw_exchange;
using testing::RawConnection;

constexpr std::string_view kSite = "https://site.example";

// Ends with the empty line that completes a request head. The target goes in as given, so a caller
// writes any escapes itself.
std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

std::string redirect_to(std::string_view location) {
  return loopback_redirect_reply(location);
}

// A listener waiting for the callback on the runtime while the test plays the browser.
class LoopbackListenerTest : public ::testing::Test {
 protected:
  void start(Clock::duration timeout = 20s) {
    auto opened = LoopbackListener::open(runtime.executor());
    // A failed ASSERT leaves start() but not the test that called it, which would then go on with
    // port 0.
    ASSERT_TRUE(opened) << opened.error().message();
    listener = std::move(*opened);
    auto port_result = listener->port();
    ASSERT_TRUE(port_result);
    port = *port_result;
    // The lambda captures nothing and gets everything as parameters. A coroutine copies its
    // parameters into its own frame, while captures live in the lambda object, which is gone once
    // start() returns. The listener passed by reference is owned by the fixture and so outlives
    // start().
    auto wait = [](LoopbackListener& listener, Clock::time_point deadline,
                   std::shared_ptr<std::optional<Result<SignInCallback>>> out) -> Task<void> {
      out->emplace(co_await listener.wait_for_callback(deadline, std::string(kSite)));
    };
    done = asio::co_spawn(runtime.executor(), wait(*listener, Clock::now() + timeout, outcome),
                          asio::use_future);
  }

  Result<SignInCallback> result() {
    // Longer than the default 20 s of start(), so a wait that ends by its own deadline is seen
    // with its own error and not with this one.
    if (done.wait_for(30s) != std::future_status::ready) return Error("the wait did not end");
    // Rethrows anything the coroutine threw. It also uses the future up, so neither result() nor
    // finished() may be called after it.
    done.get();
    return **outcome;
  }

  bool finished() { return done.wait_for(0s) == std::future_status::ready; }

  Runtime runtime{2};
  std::unique_ptr<LoopbackListener> listener;
  std::uint16_t port = 0;
  std::shared_ptr<std::optional<Result<SignInCallback>>> outcome =
      std::make_shared<std::optional<Result<SignInCallback>>>();
  std::future<void> done;
};

TEST_F(LoopbackListenerTest, OtherPagesGetNotFoundUntilTheCallbackThenTheListenerCloses) {
  start();
  EXPECT_EQ(raw_exchange(port, get("/favicon.ico")), kLoopbackNotFoundReply);
  // A state without a code is not a callback, and neither is a request line without a target; each
  // gets its 404 and the wait goes on.
  EXPECT_EQ(raw_exchange(port, get("/?state=only")), kLoopbackNotFoundReply);
  EXPECT_EQ(raw_exchange(port, "GET\r\n\r\n"), kLoopbackNotFoundReply);
  EXPECT_FALSE(finished());

  // The path "/cb" plays no part, and "%20" in the state arrives as a space.
  EXPECT_EQ(raw_exchange(port, get("/cb?state=st%20ate&code=c0de")),
            redirect_to("https://site.example/auth/success"));
  const auto callback = result();
  ASSERT_TRUE(callback) << callback.error().message();
  EXPECT_EQ(callback->state, "st ate");
  EXPECT_EQ(callback->code, "c0de");
  EXPECT_FALSE(RawConnection::connect(port)) << "the listener is still open";
}

TEST_F(LoopbackListenerTest, AnIdleConnectionDoesNotHoldUpTheCallback) {
  start();
  // Browsers open spare connections that may never send anything; some close at once.
  std::vector<RawConnection> idle;
  for (int i = 0; i < 8; ++i) {
    auto connection = RawConnection::connect(port);
    ASSERT_TRUE(connection);
    idle.push_back(std::move(*connection));
  }
  if (auto closed = RawConnection::connect(port)) closed->close();

  EXPECT_EQ(raw_exchange(port, get("/?state=s&code=c")), redirect_to("https://site.example/auth/success"));
  ASSERT_TRUE(result());
  // The idle connections were closed without a reply when the wait ended.
  for (auto& connection : idle)
    EXPECT_EQ(connection.read_until_closed(5s), std::optional<std::string>(""));
}

TEST_F(LoopbackListenerTest, ARequestHeadArrivingInPiecesIsReadToItsEnd) {
  start();
  auto connection = RawConnection::connect(port);
  ASSERT_TRUE(connection);
  const std::string request = get("/?state=s&code=c");
  ASSERT_TRUE(connection->send(request.substr(0, 9)));  // "GET /?sta"
  std::this_thread::sleep_for(50ms);
  // Bytes 9 to 28, which end right after "HTTP/1.1". The line end and the headers follow in the
  // third piece.
  ASSERT_TRUE(connection->send(request.substr(9, 20)));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(connection->send(request.substr(29)));
  EXPECT_EQ(connection->read_until_closed(), std::optional(redirect_to("https://site.example/auth/success")));
  const auto callback = result();
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->state, "s");
}

TEST_F(LoopbackListenerTest, AHeadLongerThanTheReadLimitIsJudgedOnItsFirstBytes) {
  start();
  auto connection = RawConnection::connect(port);
  ASSERT_TRUE(connection);
  // No empty line within the limit: the listener answers on what it read, without waiting for more.
  std::string head = "GET /?state=s&code=c HTTP/1.1\r\nX-Filler: ";
  // Pads the head with "a" to exactly the limit, so no empty line ever arrives and just the byte
  // count can end the reading.
  head.resize(kLoopbackReadLimit, 'a');
  ASSERT_TRUE(connection->send(head));
  EXPECT_EQ(connection->read_until_closed(), std::optional(redirect_to("https://site.example/auth/success")));
  ASSERT_TRUE(result());
}

TEST_F(LoopbackListenerTest, AnErrorIsRedirectedWithItsStatusWordAndEndsTheWait) {
  start();
  // The state and code are complete here too, but the error takes precedence over them.
  EXPECT_EQ(raw_exchange(port, get("/?error=access_denied&state=s&code=c")),
            redirect_to("https://site.example/auth/success?status=cancelled"));
  const auto callback = result();
  ASSERT_FALSE(callback);
  EXPECT_EQ(callback.error().message(), "Sign-in was cancelled.");
}

TEST_F(LoopbackListenerTest, TheDeadlineEndsTheWaitAndClosesAnIdleConnection) {
  // The connection below has to be made within these 300 ms, before the listener closes.
  start(300ms);
  auto idle = RawConnection::connect(port);
  ASSERT_TRUE(idle);
  const auto callback = result();
  ASSERT_FALSE(callback);
  EXPECT_EQ(callback.error().message(), "Sign-in timed out — please try again.");
  EXPECT_EQ(idle->read_until_closed(5s), std::optional<std::string>(""));
  EXPECT_FALSE(RawConnection::connect(port));
}

}  // namespace
}  // namespace kivo
