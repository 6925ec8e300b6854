/*
 * Turns the chunks of a streamed reply into text pieces. feed() repairs the bytes to valid UTF-8,
 * collects them in a buffer and passes each complete line to read_line(), which parses it, adds
 * its piece to the joined text and calls the handler. What is left of a character or line waits
 * for the next call.
 */
#include "llm/data_stream_reader.h"

#include "util/json.h"
#include "util/utf8.h"

namespace kivo {

namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kDoneMarker = "[DONE]";

// choices[0].delta.content when it is a string.
const Json* delta_content(const Json& event) {
  if (!event.is_object()) return nullptr;
  const auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty()) return nullptr;
  const Json& first = (*choices)[0];
  if (!first.is_object()) return nullptr;
  const auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return nullptr;
  const auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return nullptr;
  return &*content;
}

}  // namespace

bool DataStreamReader::feed(std::string_view chunk, const PieceHandler& on_piece) {
  if (done_) return true;
  // Decode the chunk, keeping an incomplete last character for the next one.
  std::string bytes;
  std::string_view input = chunk;
  if (!carry_.empty()) {
    bytes = std::move(carry_);
    bytes.append(chunk);
    input = bytes;
  }
  // A chunk ending with the first two bytes of a three-byte character gives a tail of 2, which
  // goes to `carry_`.
  const std::size_t tail = utf8_incomplete_tail(input);
  const std::string_view complete = input.substr(0, input.size() - tail);
  if (utf8_valid(complete)) {
    buffer_.append(complete);
  } else {
    buffer_ += utf8_sanitize(complete);
  }
  carry_ = std::string(input.substr(input.size() - tail));

  std::size_t start = 0;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', start);
    if (newline == std::string::npos) break;
    // The line is a view into `buffer_`, which must not change before read_line returns.
    read_line(std::string_view(buffer_).substr(start, newline - start), on_piece);
    start = newline + 1;
    if (done_) {
      buffer_.clear();
      carry_.clear();
      return true;
    }
  }
  // Removes all the lines read in one step; an unfinished line stays for the next chunk.
  buffer_.erase(0, start);
  return false;
}

void DataStreamReader::read_line(std::string_view raw, const PieceHandler& on_piece) {
  const std::string_view line = unicode_trim(raw);
  if (!line.starts_with(kDataPrefix)) return;
  const std::string_view payload = unicode_trim(line.substr(kDataPrefix.size()));
  if (payload == kDoneMarker) {
    done_ = true;
    return;
  }
  // Malformed JSON gives a discarded value instead of an exception, so the line is skipped.
  const Json event = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (event.is_discarded()) return;
  const Json* content = delta_content(event);
  if (!content) return;
  const std::string& piece = content->get_ref<const std::string&>();
  if (piece.empty()) return;
  text_ += piece;
  if (on_piece) on_piece(piece);
}

}  // namespace kivo
