// Reading a streamed model reply from an HTTP response with `DataStreamReader`, to its end marker or the end
// of the body.
#pragma once

#include <string>
#include <string_view>

#include "http/http_client.h"
#include "llm/data_stream_reader.h"
#include "runtime/runtime.h"
#include "util/error.h"

namespace kivo {

inline constexpr std::string_view kStreamInterrupted = "stream interrupted";

// Reads a streamed reply to its end (or its end marker): the whole text, or "stream interrupted" (the
// transfer's error as cause) when the body breaks off. Pieces read before a break have been handed over.
Task<Result<std::string>> read_data_stream(HttpResponse& response, PieceHandler on_piece);

}  // namespace kivo
