#include "llm/stream_reader.h"

namespace kivo {

Task<Result<std::string>> read_data_stream(HttpResponse& response, PieceHandler on_piece) {
  DataStreamReader reader;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return Error(std::string(kStreamInterrupted), std::move(chunk).error());
    if (!chunk->has_value()) break;  // the body ended; a last line without a line feed is dropped
    if (reader.feed(**chunk, on_piece)) {
      response.cancel();  // the rest of the body is not read
      break;
    }
  }
  co_return reader.take_text();
}

}  // namespace kivo
