/*
 * Runs one text action as a coroutine and reports its progress as JSON events on a channel.
 * stream_text_action races the action's body against a watcher that polls the channel, so closing
 * the channel cancels the model calls. The body builds the message list, sending presets straight
 * to the edit form and classifying custom instructions first, then streams the completion as
 * deltas. Unless cancelled, a completion ends with a done or an error event; a task is handed off
 * before that, and a message that cannot be built is reported through the returned status alone.
 */
#include "selection/text_actions.h"

#include <iterator>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "llm/model_calls.h"
#include "selection/classify.h"
#include "selection/text_action_prompts.h"
#include "settings/config_state.h"

namespace kivo {

namespace {

using E = TextActionEvent;

// In the order of the variant's alternatives.
constexpr std::string_view kTypeNames[] = {"mode", "handoff", "delta", "done", "error"};
// Catches an event kind added without a name. It compares counts alone, so reordered alternatives
// would still compile and mislabel the events.
static_assert(std::size(kTypeNames) == std::variant_size_v<E::Variant>);

void write_fields(OrderedJson& j, const E::Mode& e) {
  j["replace"] = e.replace;
}
void write_fields(OrderedJson& j, const E::Handoff& e) {
  j["prompt"] = e.prompt;
  j["attachment"] = e.attachment ? OrderedJson(*e.attachment) : OrderedJson(nullptr);
}
void write_fields(OrderedJson& j, const E::Delta& e) {
  j["text"] = e.text;
}
void write_fields(OrderedJson& j, const E::Done& e) {
  j["full"] = e.full;
}
void write_fields(OrderedJson& j, const E::Error& e) {
  j["message"] = e.message;
}

Json chat_message(std::string_view role, std::string_view content) {
  return Json{{"role", role}, {"content", content}};
}

// The action itself, from the request to its last channel message.
Task<Status> run_text_action_body(const App& app, std::string target_language, TextActionRequest request,
                                  std::shared_ptr<IpcChannel> channel) {
  const auto send = [&channel](E::Variant event) {
    channel->send(serialize_text_action_event(E{std::move(event)}));
  };
  // Refers into the coroutine's own request, which lives until the body ends, so it stays valid
  // across the awaits.
  const std::string& text = request.text;

  Json messages = Json::array();
  if (request.action != kCustomAction) {
    KIVO_CO_TRY(const std::string user,
                text_action_instruction(request.action, text, request.instruction, target_language));
    messages.push_back(chat_message("system", kEditSystemPrompt));
    messages.push_back(chat_message("user", user));
  } else {
    const std::string instruction = request.instruction.value_or("");
    const TextIntent intent = co_await classify_instruction(app, text, instruction);
    // A task typed as a follow-up is not handed off: it falls through as a non-edit and gets the
    // ask prompt.
    const bool follow_up = request.history.is_array() && !request.history.empty();
    if (!follow_up && intent == TextIntent::task) {
      send(E::Handoff{instruction, is_blank(text) ? std::nullopt : std::optional(text)});
      co_return Status{};
    }
    const bool edit = intent == TextIntent::edit;
    // Goes out before the first delta, so the receiver can know whether the text is a replacement
    // while it is still arriving.
    send(E::Mode{edit});
    messages.push_back(chat_message("system", edit ? kEditSystemPrompt : kAskSystemPrompt));
    if (!follow_up) {
      if (edit) {
        KIVO_CO_TRY(const std::string user,
                    text_action_instruction(kCustomAction, text, request.instruction, target_language));
        messages.push_back(chat_message("user", user));
      } else {
        messages.push_back(chat_message("user", ask_mode_user_message(instruction, text)));
      }
    } else {
      // A selection and two history entries give six messages: system, context, canned reply, the
      // two entries, then the new instruction. The canned reply keeps user and assistant turns
      // alternating when the history starts with a user turn.
      if (!is_blank(text)) {
        messages.push_back(chat_message("user", follow_up_context_message(text)));
        messages.push_back(chat_message("assistant", kFollowUpContextReply));
      }
      for (const Json& entry : request.history)
        messages.push_back(entry);
      messages.push_back(chat_message("user", instruction));
    }
  }

  auto answer = co_await stream_chat_completion(app, std::move(messages), "low",
                                                [&](const std::string& piece) { send(E::Delta{piece}); });
  if (!answer) {
    send(E::Error{answer.error().message()});
    co_return std::move(answer).error();
  }
  send(E::Done{std::move(*answer)});
  co_return Status{};
}

// Ends once `channel` is closed; runs until cancelled otherwise.
Task<void> wait_until_closed(std::shared_ptr<IpcChannel> channel) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (channel->is_open()) {
    timer.expires_after(kChannelCheckInterval);
    // as_tuple delivers a cancelled wait as an error value, so losing the race ends the loop here
    // without an exception.
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
  }
}

}  // namespace

OrderedJson serialize_text_action_event(const TextActionEvent& event) {
  OrderedJson json = OrderedJson::object();
  json["type"] = std::string(kTypeNames[event.value.index()]);
  std::visit([&json](const auto& fields) { write_fields(json, fields); }, event.value);
  return json;
}

Task<Status> stream_text_action(const App& app, const ConfigState& settings, TextActionRequest request,
                                std::shared_ptr<IpcChannel> channel) {
  using namespace asio::experimental::awaitable_operators;
  std::string target_language = settings.read([](const AppConfig& config) { return config.target_language; });
  // Whichever ends first cancels the other: a closed channel cancels the requests under way.
  auto first = co_await (run_text_action_body(app, std::move(target_language), std::move(request), channel) ||
                         wait_until_closed(channel));
  // Index 1 is the watcher's slot. A body that fails has still finished with a Status, so its
  // error comes out of slot 0 below.
  if (first.index() == 1) co_return Error(std::string(kTextActionCancelled));
  co_return std::get<0>(std::move(first));
}

}  // namespace kivo
