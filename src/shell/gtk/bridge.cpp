// Calls from the pages: admitted from the application's own origin only (checked by AppWindow), parsed,
// checked against the capability grant when they name a shell command, and handed to the shell's own
// commands or to the program's IPC handler. Every call gets exactly one reply through its page's queue.
#include <atomic>

#include "shell/gtk/shell_impl.h"
#include "util/log.h"

namespace kivo {
namespace {

// The reply of one call. Should every copy of the reply function be dropped unanswered, the page still gets
// an error, so that no promise of the page waits forever.
class ReplyState {
 public:
  ReplyState(std::shared_ptr<BridgeQueue> queue, std::uint64_t page, std::uint64_t call, std::string command)
      : queue_(std::move(queue)), page_(page), call_(call), command_(std::move(command)) {}
  ~ReplyState() {
    if (!done_.load()) deliver(make_error("Command {} ended without a reply", command_));
  }

  void deliver(const Result<OrderedJson>& outcome) {
    if (done_.exchange(true)) return;
    queue_->send(page_, outcome ? reply_message(call_, true, json_text(*outcome))
                                : reply_message(call_, false, json_text(Json(outcome.error().message()))));
  }

 private:
  std::shared_ptr<BridgeQueue> queue_;
  std::uint64_t page_;
  std::uint64_t call_;
  std::string command_;
  std::atomic<bool> done_{false};
};

class PageChannel final : public IpcChannel {
 public:
  PageChannel(std::shared_ptr<BridgeQueue> queue, std::uint64_t page, std::uint64_t id)
      : queue_(std::move(queue)), page_(page), id_(id) {}
  std::uint64_t id() const override { return id_; }
  void send(const OrderedJson& message) override {
    queue_->send(page_, channel_message(id_, json_text(message)));
  }
  bool is_open() const override { return queue_->reaches(page_); }

 private:
  std::shared_ptr<BridgeQueue> queue_;
  std::uint64_t page_;
  std::uint64_t id_;
};

bool is_call_id(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

void GtkShell::Impl::on_page_message(AppWindow& window, const std::string& text) {
  const auto& queue = window.queue();
  const std::uint64_t page = queue->page();
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
      !is_call_id(message["id"])) {
    log_line("shell", "ignored a malformed call from window " + window.label());
    return;
  }
  const auto call = message["id"].get<std::uint64_t>();
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    queue->send(page, reply_message(call, false, json_text(Json("the call names no command"))));
    return;
  }
  std::string command = message["cmd"].get<std::string>();
  auto state = std::make_shared<ReplyState>(queue, page, call, command);
  PageReply reply = [state](Result<OrderedJson> outcome) { state->deliver(outcome); };

  Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) {
    reply(make_error("invalid args for command {}: expected an object of named arguments", command));
    return;
  }

  if (command.starts_with("plugin:")) {
    if (!context.grant.allows(window.label(), command)) {
      reply(make_error("{} not allowed", command));
      return;
    }
    run_shell_command(window, page, command, args, std::move(reply));
    return;
  }
  if (!ipc_handler) {
    reply(make_error("Command {} not found", command));
    return;
  }
  IpcRequest request{
      .window_label = window.label(),
      .command = std::move(command),
      .args = std::move(args),
      .open_channel = [queue, page](std::uint64_t id) -> std::shared_ptr<IpcChannel> {
        return std::make_shared<PageChannel>(queue, page, id);
      },
      .reply = std::move(reply),
  };
  ipc_handler(std::move(request));
}

}  // namespace kivo
