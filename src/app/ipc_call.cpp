/*
 * Serves one page request: arguments are looked up by key and decoded, and the outcome goes back
 * through a shared Responder. The constructor moves the page's reply function there, so moving the
 * call keeps the same one-reply guard. Failed reads only return an Error; the caller still has to
 * pass it to reply.
 */
#include "app/ipc_call.h"

#include <utility>

namespace kivo {

// Holds the page's reply function; the first reply wins, and dropping it unanswered sends an error.
struct IpcCall::Responder {
  std::string command;
  std::function<void(Result<OrderedJson>)> send;
  std::atomic<bool> done{false};

  void reply(Result<OrderedJson> result) {
    // The atomic exchange lets one caller through even when two threads reply at once.
    if (done.exchange(true)) return;
    if (send) send(std::move(result));
  }
  // After a real reply `done` is already true, so this sends nothing.
  ~Responder() { reply(make_error("command {} ended without a reply", command)); }
};

IpcCall::IpcCall(App& app, IpcRequest request)
    : app_(&app), request_(std::move(request)), responder_(std::make_shared<Responder>()) {
  responder_->command = request_.command;
  responder_->send = std::move(request_.reply);
  request_.reply = nullptr;
}

void IpcCall::reply(Result<OrderedJson> result) {
  responder_->reply(std::move(result));
}

const Json* IpcCall::find(std::string_view key) const {
  // With arguments that are no object, every key counts as missing; a key holding null is still
  // found.
  if (!request_.args.is_object()) return nullptr;
  const auto it = request_.args.find(key);
  return it == request_.args.end() ? nullptr : &*it;
}

Error IpcCall::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command(), key));
}

Error IpcCall::invalid(std::string_view key, std::string_view reason) const {
  return make_error("invalid args `{}` for command `{}`: {}", key, command(), reason);
}

Result<Json> IpcCall::list(std::string_view key) const {
  KIVO_TRY(auto elements, arg<std::vector<Json>>(key));
  return Json(std::move(elements));
}

Result<std::shared_ptr<IpcChannel>> IpcCall::channel(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return missing(key);
  if (value->is_object() && value->size() == 1 && value->contains(kChannelKey)) {
    const Json& id = (*value)[kChannelKey];
    // Accepts 7, but not -1 or 7.0.
    if (id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0)) {
      if (request_.open_channel) {
        if (auto opened = request_.open_channel(id.get<std::uint64_t>())) return opened;
      }
    }
  }
  // A wrong shape, a bad id, no opener and an opener that yields null all end here with the same
  // message.
  return invalid(key, fmt::format("invalid type: {}, expected a channel", describe_json_value(*value)));
}

Error not_available(const IpcCall& call) {
  return make_error("{} is not available yet", call.command());
}

}  // namespace kivo
