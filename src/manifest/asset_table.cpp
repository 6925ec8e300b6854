/*
 * Finds an embedded asset by its URL path, unpacks its brotli bytes and chooses its content type.
 * The lookup yields a pointer into the table, and decompression sizes its buffer from that entry's
 * recorded original size. The content type depends on the path text alone, so it needs no entry.
 */
#include "manifest/asset_table.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace kivo {

const AssetEntry* AssetTable::find(std::string_view path) const {
  // An entry with null data counts as absent. Paths are compared exactly, including case and the
  // leading slash.
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const AssetEntry& entry) { return entry.data && entry.path == path; });
  return it == entries_.end() ? nullptr : &*it;
}

Result<std::string> decompress_asset(const AssetEntry& entry) {
  std::string bytes(entry.original_size, '\0');
  // In and out: the buffer's capacity going in, the number of bytes written coming back.
  std::size_t size = bytes.size();
  const auto status =
      BrotliDecoderDecompress(entry.size, entry.data, &size, reinterpret_cast<uint8_t*>(bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry.original_size) {
    return make_error("embedded asset {} is damaged", entry.path);
  }
  return bytes;
}

std::string_view asset_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // The extension runs from the last dot, so "app.js.map" is matched as ".map" and served as JSON.
  for (const auto& [suffix, type] : kTypes) {
    if (extension == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace kivo
