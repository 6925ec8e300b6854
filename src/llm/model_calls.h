// The model calls: plain, tool-calling, streamed and vision completions, all sent through the authorised
// request (bearer token, one refresh on 401, the same messages), with request bodies written compactly with
// their keys in ascending order.
#pragma once

#include <string>
#include <string_view>

#include "context/app.h"
#include "llm/stream_reader.h"
#include "runtime/runtime.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

inline constexpr double kChatTemperature = 0.3;
inline constexpr double kVisionTemperature = 0.2;

// {"messages", "temperature": 0.3} plus "reasoning_effort" when the effort is not empty.
Json chat_request_body(Json messages, std::string_view reasoning_effort);

// The text of choices[0].message.content (empty when absent or not a string), or a message.
Task<Result<std::string>> chat_completion(const App& app, Json messages, std::string reasoning_effort);

// The whole message object of choices[0], with the tool schemas offered; or a message ("backend response
// has no message: {reply}" when there is none).
Task<Result<Json>> tool_chat_completion(const App& app, Json messages, Json tools,
                                        std::string reasoning_effort);

// A streamed completion: `on_piece` runs for every piece in arrival order (between two reads); the result
// is the whole text, or a message ("stream interrupted" when the body breaks off).
Task<Result<std::string>> stream_chat_completion(const App& app, Json messages, std::string reasoning_effort,
                                                 PieceHandler on_piece = {});

// {"role": "user", "content": [text part, image part with "data:image/png;base64,{png_base64}"]}.
Json vision_user_message(std::string_view text, std::string_view png_base64);

// POST /v1/vision/chat/completions with {"messages", "temperature": 0.2}: the reply's text.
Task<Result<std::string>> vision_completion(const App& app, Json messages);

}  // namespace kivo
