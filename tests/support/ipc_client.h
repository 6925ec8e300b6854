// Calls IPC commands through the fake shell's IPC handler the way a page does, and collects the reply
// and the channel messages of each call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/ipc.h"
#include "support/fake_shell.h"

namespace kivo::testing {

struct IpcOutcome {
  Result<OrderedJson> reply = Error("no reply");
  int replies = 0;  // how many replies arrived before the outcome was taken
  std::vector<std::pair<std::uint64_t, OrderedJson>> channel_messages;
};

// One call in flight.
class PendingCall {
 public:
  // Waits for the reply (fails the test's expectation by returning "no reply" after `timeout`).
  IpcOutcome wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool replied() const;
  // Closes the call's channels, as when the page that made the call goes away.
  void close_channels();

  struct State;
  std::shared_ptr<State> state;
};

// Sends `command` with `args` from the window `window`. A channel argument is written {"__channel__": id}.
PendingCall send_call(FakeShell& shell, std::string command, Json args, std::string window = "main");

// Sends and waits.
IpcOutcome invoke(FakeShell& shell, std::string command, Json args = Json::object(),
                  std::string window = "main");

}  // namespace kivo::testing
