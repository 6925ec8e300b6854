#include "browser/bridge_requests.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "browser/bridge_frames.h"

namespace kivo {
namespace {

// A new version 4 UUID for a command. Command ids only route replies on an authenticated connection, so
// they come from a per-thread generator seeded once from the system, not from a system call per id.
std::string command_id() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::uint64_t high = generator();
  std::uint64_t low = generator();
  high = (high & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;    // variant 10
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xffff, high & 0xffff,
                     low >> 48, low & 0xffffffffffffULL);
}

// The time-out in whole seconds as the message gives it (30 for the real limit; a shortened one rounds up).
long long timeout_seconds(Clock::duration timeout) {
  return std::chrono::ceil<std::chrono::seconds>(timeout).count();
}

}  // namespace

Task<Result<Json>> send_bridge_command(std::shared_ptr<BridgeConnection> connection, std::string action,
                                       Json params, Clock::duration timeout) {
  const std::string id = command_id();
  const std::shared_ptr<BridgeConnection::ReplyChannel> reply = connection->expect_reply(id);
  if (!connection->queue(command_frame(id, action, params))) {
    connection->forget(id);
    co_return Error("browser connection lost");
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  timer.async_wait([reply](const boost::system::error_code& error) {
    if (!error) (void)reply->try_send(asio::error::timed_out, Json());
  });
  auto [error, value] = co_await reply->async_receive(asio::as_tuple(asio::use_awaitable));
  timer.cancel();
  connection->forget(id);
  if (!error) co_return command_outcome(value);
  if (error == asio::error::timed_out) {
    co_return make_error("browser action '{}' timed out after {}s", action, timeout_seconds(timeout));
  }
  co_return make_error("browser connection closed before it answered '{}'", action);
}

Task<Result<Json>> browser_request(BrowserState& state, std::string action, Json params) {
  std::shared_ptr<BridgeConnection> connection = state.connection();
  if (!connection) co_return Error(std::string(kNoBrowserConnected));
  co_return co_await send_bridge_command(std::move(connection), std::move(action), std::move(params),
                                         state.timings.request);
}

Task<Result<TabList>> browser_list_tabs(BrowserState& state) {
  Json params = Json::object();
  Result<Json> data = co_await browser_request(state, "list_tabs", std::move(params));
  if (!data) co_return std::move(data).error();
  co_return tab_list_of(*data);
}

}  // namespace kivo
