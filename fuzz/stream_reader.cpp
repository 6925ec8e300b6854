// The data-line stream reader on any body, split into chunks at places the input chooses: the first byte
// tells how many chunk lengths follow (0 to 7), those bytes are the lengths (used in turn, 0 feeds an empty
// chunk), and the rest is the body. However the body is split, the pieces, the text and the end are those
// of the body read in one chunk, and the text is valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "llm/data_stream_reader.h"
#include "util/utf8.h"

namespace {

struct Read {
  std::vector<std::string> pieces;
  std::string text;
  bool done = false;
};

Read read_chunks(std::string_view body, const std::vector<std::size_t>& lengths) {
  kivo::DataStreamReader reader;
  Read out;
  const auto on_piece = [&](const std::string& piece) { out.pieces.push_back(piece); };
  std::size_t at = 0;
  std::size_t turn = 0;
  while (at < body.size()) {
    const std::size_t length = std::min(lengths[turn++ % lengths.size()], body.size() - at);
    const bool done = reader.feed(body.substr(at, length), on_piece);
    KIVO_FUZZ_CHECK(done == reader.done());
    at += length;
    if (done) {
      KIVO_FUZZ_CHECK(reader.feed(body.substr(at), on_piece));
      break;
    }
  }
  out.done = reader.done();
  out.text = reader.text();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(data[0] % 8, size - 1);
  std::vector<std::size_t> lengths(data + 1, data + 1 + count);
  if (std::all_of(lengths.begin(), lengths.end(), [](std::size_t n) { return n == 0; })) lengths.push_back(1);
  const std::string_view body(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);

  const Read whole = read_chunks(body, {body.size() + 1});
  const Read split = read_chunks(body, lengths);
  KIVO_FUZZ_CHECK(split.pieces == whole.pieces && split.text == whole.text && split.done == whole.done);
  KIVO_FUZZ_CHECK(kivo::utf8_valid(whole.text));
  std::string joined;
  for (const auto& piece : whole.pieces)
    joined += piece;
  KIVO_FUZZ_CHECK(joined == whole.text);
  return 0;
}
