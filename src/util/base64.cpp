/*
 * Converts between raw bytes and Base64 text around one alphabet string: the encoder indexes it
 * directly, and the decoder looks symbols up in a reverse table built from it at compile time.
 * Decoding checks symbols, length and padding before it produces a byte, and the leftover bits
 * after the last one, so a caller gets either the whole result or an error.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace kivo {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, "=" among them, keep -1, which the decoder tests as a negative
// entry.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& value : values)
    value = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}

constexpr auto kValues = make_values();

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  // The data symbols end where the padding begins; padding may only close the last quantum.
  std::size_t data_end = text.size();
  while (data_end > 0 && text[data_end - 1] == '=')
    --data_end;
  for (std::size_t i = 0; i < data_end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kValues[byte] < 0) {
      if (byte == '=') return Error("Invalid padding");
      return make_error("Invalid symbol {}, offset {}.", byte, i);
    }
  }
  const std::size_t padding = text.size() - data_end;
  const std::size_t tail = data_end % 4;
  // One leftover symbol carries 6 bits, too few for a byte.
  if (tail == 1) return Error("Invalid input length");
  const std::size_t needed = tail == 0 ? 0 : 4 - tail;
  if (padding != needed) return Error("Invalid padding");

  std::string out;
  out.reserve(data_end / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    // Old bits are never cleared; they shift out at the top, and the mask below picks the current
    // byte. For "TQ==", 19 and 16 give 1232 with 12 bits; 1232 >> 4 is 77, "M", and 4 bits remain.
    bits = (bits << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xff));
    }
  }
  // "TR==" would also yield "M" but leaves 0001 in those 4 bits, so it is rejected.
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    return make_error("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[data_end - 1]),
                      data_end - 1);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte becomes two symbols and "==", two become three symbols and "=".
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace kivo
