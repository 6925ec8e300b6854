// One IPC call being served by the command dispatcher: its command name, its named arguments decoded by
// kind, the managed states it is given, and the one reply it gets.
//
// Argument errors read "invalid args `{key}` for command `{command}`: {reason}", where the reason is
// "command {command} missing required key {key}" or the strict reader's "invalid type: {}, expected {}".
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "context/app.h"
#include "settings/config.h"
#include "shell/ipc.h"
#include "util/strict_json.h"

namespace kivo {

class IpcCall {
 public:
  IpcCall(App& app, IpcRequest request);
  IpcCall(IpcCall&&) = default;
  IpcCall& operator=(IpcCall&&) = default;

  App& app() const { return *app_; }
  const std::string& command() const { return request_.command; }
  const std::string& window_label() const { return request_.window_label; }

  // --- named arguments, by exact key ---
  Result<std::string> string(std::string_view key) const { return arg<std::string>(key); }
  // null or a missing key is none.
  Result<std::optional<std::string>> optional_string(std::string_view key) const {
    return optional_arg<std::string>(key);
  }
  Result<bool> boolean(std::string_view key) const { return arg<bool>(key); }
  // Any JSON number, as a 64-bit float (380 is 380.0).
  Result<double> number(std::string_view key) const { return arg<double>(key); }
  Result<std::optional<double>> optional_number(std::string_view key) const {
    return optional_arg<double>(key);
  }
  // A JSON array; its elements stay JSON values.
  Result<Json> list(std::string_view key) const;
  // A whole settings record, read by the settings' reading rules.
  Result<AppConfig> settings(std::string_view key) const { return arg<AppConfig>(key); }
  // The channel the page created for this call, sent as {"__channel__": <id>}.
  Result<std::shared_ptr<IpcChannel>> channel(std::string_view key) const;

  // Any kind with a `decode_json` overload.
  template <typename T>
  Result<T> arg(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return missing(key);
    auto decoded = decode_json_value<T>(*value);
    if (!decoded) return invalid(key, decoded.error().message());
    return decoded;
  }
  template <typename T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    auto decoded = decode_json_value<T>(*value);
    if (!decoded) return invalid(key, decoded.error().message());
    return std::optional<T>(std::move(decoded).value());
  }

  // --- injected handles ---
  // The managed state of type S; `name` is the parameter's name in the message for a missing state.
  template <typename S>
  Result<std::shared_ptr<S>> state(std::string_view name) const {
    auto found = app_->state<S>();
    if (!found) {
      return make_error(
          "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this "
          "command",
          name, command());
    }
    return found;
  }

  // --- the reply ---
  // Sends the outcome to the page; only the first reply of a call counts. A call dropped without a
  // reply is answered with an error, so the page never waits forever.
  void reply(Result<OrderedJson> result);

 private:
  struct Responder;

  const Json* find(std::string_view key) const;
  Error missing(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view reason) const;

  App* app_;
  IpcRequest request_;
  std::shared_ptr<Responder> responder_;
};

// "{command} is not available yet": the reply of a command whose body is not part of this build yet.
Error not_available(const IpcCall& call);

}  // namespace kivo
