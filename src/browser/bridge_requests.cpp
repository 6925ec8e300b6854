#include "browser/bridge_requests.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "browser/bridge_frames.h"
#include "util/text.h"

namespace kivo {
namespace {

// The time-out in whole seconds as the message gives it (30 for the real limit; a shortened one rounds up).
long long timeout_seconds(Clock::duration timeout) {
  return std::chrono::ceil<std::chrono::seconds>(timeout).count();
}

}  // namespace

Task<Result<Json>> send_bridge_command(std::shared_ptr<BridgeConnection> connection, std::string action,
                                       Json params, Clock::duration timeout) {
  const std::string id = uuid_v4();
  const Executor executor = co_await asio::this_coro::executor;
  BridgeConnection::ReplyReceiver reply = connection->expect_reply(id, executor);
  if (!connection->queue(command_frame(id, action, params))) {
    connection->forget(id);
    co_return Error("browser connection lost");
  }
  const OneShotOutcome<Json> outcome = co_await reply.wait(timeout);
  switch (outcome.status) {
    case OneShotStatus::value:
      co_return command_outcome(*outcome.value);
    case OneShotStatus::closed:
      connection->forget(id);
      co_return make_error("browser connection closed before it answered '{}'", action);
    case OneShotStatus::timed_out:
      break;
  }
  connection->forget(id);
  co_return make_error("browser action '{}' timed out after {}s", action, timeout_seconds(timeout));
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
