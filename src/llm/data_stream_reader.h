// The decoder of streamed model replies, chunk by chunk: the body is text lines separated by line feeds; a
// line "data: {json}" carries one piece in choices[0].delta.content, "data: [DONE]" ends the reply, and every
// other line carries nothing. Bytes are decoded as UTF-8 across chunk boundaries: the incomplete bytes of a
// character split between two chunks wait for the next chunk, so the character arrives whole. Invalid
// sequences become U+FFFD.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kivo {

using PieceHandler = std::function<void(const std::string& piece)>;

class DataStreamReader {
 public:
  // Reads one chunk of the body, calling `on_piece` for each piece in order. Returns true once the end
  // marker was read (the rest of the chunk and of the body is then ignored).
  bool feed(std::string_view chunk, const PieceHandler& on_piece);

  bool done() const { return done_; }
  // Every piece read so far, joined.
  const std::string& text() const { return text_; }
  std::string take_text() { return std::move(text_); }

 private:
  void read_line(std::string_view line, const PieceHandler& on_piece);

  std::string carry_;   // the start of a character whose remaining bytes are in the next chunk
  std::string buffer_;  // decoded text after the last line feed
  std::string text_;
  bool done_ = false;
};

}  // namespace kivo
