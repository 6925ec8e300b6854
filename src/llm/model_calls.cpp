/*
 * Each completion call builds a JSON body, posts it through authorized_request and reduces the
 * reply to text or to a message object. The calls that are not streamed share complete, which
 * reads and parses the whole reply, and then first_message, which walks that reply without
 * assuming its shape. The streamed call uses neither and hands its open response to
 * read_data_stream. Failures come back as Result errors, and nothing is kept between calls.
 */
#include "llm/model_calls.h"

#include <fmt/format.h>

#include "backend/requests.h"

namespace kivo {

namespace {

constexpr std::string_view kChatPath = "/v1/chat/completions";
constexpr std::string_view kVisionPath = "/v1/vision/chat/completions";

// choices[0].message, or null.
const Json* first_message(const Json& reply) {
  if (!reply.is_object()) return nullptr;
  const auto choices = reply.find("choices");
  // The empty test must come before the index below, because operator[] on a const array does not
  // check bounds.
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return nullptr;
  const Json& first = (*choices)[0];
  if (!first.is_object()) return nullptr;
  const auto message = first.find("message");
  // The pointer refers into reply, so it holds only while the caller keeps that reply alive. The
  // message may be of any JSON type, which is why both callers test is_object.
  return message == first.end() ? nullptr : &*message;
}

// An absent message or a content that is null gives an empty string and not an error, so a caller
// cannot tell {"choices": []} from an empty answer.
std::string message_text(const Json& reply) {
  const Json* message = first_message(reply);
  if (!message || !message->is_object()) return {};
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return {};
  return content->get<std::string>();
}

// POSTs `body` to `path` and reads the whole reply as JSON ("invalid JSON from backend" when it is not).
Task<Result<Json>> complete(const App& app, std::string path, Json body) {
  KIVO_CO_TRY(auto response,
              co_await authorized_request(app, HttpMethod::post, std::move(path), std::move(body)));
  auto text = co_await response.read_all();
  // A failed read and a failed parse share one message; the attached cause tells them apart.
  if (!text) co_return Error("invalid JSON from backend", std::move(text).error());
  try {
    co_return Json::parse(*text);
  } catch (const Json::exception& e) {
    co_return Error("invalid JSON from backend", Error(e.what()));
  }
}

}  // namespace

Json chat_request_body(Json messages, std::string_view reasoning_effort) {
  Json body{{"messages", std::move(messages)}, {"temperature", kChatTemperature}};
  if (!reasoning_effort.empty()) body["reasoning_effort"] = reasoning_effort;
  return body;
}

Task<Result<std::string>> chat_completion(const App& app, Json messages, std::string reasoning_effort) {
  Json body = chat_request_body(std::move(messages), reasoning_effort);
  KIVO_CO_TRY(const Json reply, co_await complete(app, std::string(kChatPath), std::move(body)));
  co_return message_text(reply);
}

Task<Result<Json>> tool_chat_completion(const App& app, Json messages, Json tools,
                                        std::string reasoning_effort) {
  Json body = chat_request_body(std::move(messages), reasoning_effort);
  body["tools"] = std::move(tools);
  KIVO_CO_TRY(const Json reply, co_await complete(app, std::string(kChatPath), std::move(body)));
  const Json* message = first_message(reply);
  if (!message || !message->is_object()) {
    // The replace handler keeps dump from throwing on invalid UTF-8 while the error text is being
    // built.
    std::string text = fmt::format("backend response has no message: {}",
                                   reply.dump(-1, ' ', false, Json::error_handler_t::replace));
    co_return Error(std::move(text));
  }
  co_return *message;
}

Task<Result<std::string>> stream_chat_completion(const App& app, Json messages, std::string reasoning_effort,
                                                 PieceHandler on_piece) {
  Json body = chat_request_body(std::move(messages), reasoning_effort);
  body["stream"] = true;
  KIVO_CO_TRY(auto response,
              co_await authorized_request(app, HttpMethod::post, std::string(kChatPath), std::move(body)));
  // Awaited here because read_data_stream holds response by reference, and response lives in this
  // coroutine's frame.
  co_return co_await read_data_stream(response, std::move(on_piece));
}

Json vision_user_message(std::string_view text, std::string_view png_base64) {
  // The double braces around "url" make an object of one pair; single braces would give an array
  // of two strings.
  return Json{
      {"role", "user"},
      {"content",
       Json::array({Json{{"type", "text"}, {"text", text}},
                    Json{{"type", "image_url"},
                         {"image_url", {{"url", fmt::format("data:image/png;base64,{}", png_base64)}}}}})}};
}

Task<Result<std::string>> vision_completion(const App& app, Json messages) {
  Json body{{"messages", std::move(messages)}, {"temperature", kVisionTemperature}};
  KIVO_CO_TRY(const Json reply, co_await complete(app, std::string(kVisionPath), std::move(body)));
  co_return message_text(reply);
}

}  // namespace kivo
