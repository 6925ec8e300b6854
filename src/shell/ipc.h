// What the shell hands the command dispatcher for one call from a web view, and the channel objects
// through which a command streams messages back to the caller before its reply.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/error.h"
#include "util/json.h"

namespace kivo {

// A channel created by the page. On the wire a channel argument is the object {"__channel__": <id>}.
class IpcChannel {
 public:
  virtual ~IpcChannel() = default;
  virtual std::uint64_t id() const = 0;
  // Queues `message` for the page; messages arrive in the order sent, and before the command's reply.
  virtual void send(const OrderedJson& message) = 0;
  // False once nothing sent can reach the page any more (it reloaded, or its web view is gone); a command
  // that streams on the channel may then stop. Any thread.
  virtual bool is_open() const { return true; }
};

struct IpcRequest {
  std::string window_label;  // the calling window
  std::string command;       // the command name, e.g. "get_config"
  Json args;                 // the named arguments (an object)
  // Opens the channel the page named by id; never null.
  std::function<std::shared_ptr<IpcChannel>(std::uint64_t id)> open_channel;
  // Delivers the outcome; called exactly once, from any thread. An error goes to the page as its message.
  std::function<void(Result<OrderedJson>)> reply;
};

// The key that marks a channel argument.
inline constexpr const char* kChannelKey = "__channel__";

}  // namespace kivo
