// The embedded web assets: one entry per file of the web build, keyed by URL path, the bytes
// brotli-compressed. The table is generated at build time (tools/embed_assets.cpp, cmake/assets.cmake).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo {

struct AssetEntry {
  std::string_view path;      // "/index.html", "/assets/index-1a2b3c4d.js"
  const unsigned char* data;  // brotli-compressed bytes
  std::size_t size;           // compressed size
  std::size_t original_size;  // size once decompressed
};

class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, std::string_view script_hash)
      : entries_(entries), script_hash_(script_hash) {}

  // The entry for a URL path, or null.
  const AssetEntry* find(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  // The hash source of the application's script, "'sha256-<base64 of its SHA-256>'"; empty when the web build
  // has no script.
  std::string_view script_hash() const { return script_hash_; }

 private:
  std::span<const AssetEntry> entries_;
  std::string_view script_hash_;
};

// The entry's original bytes.
Result<std::string> decompress_asset(const AssetEntry& entry);

// The content type served for a URL path, by its extension ("text/javascript" for ".js" and ".mjs").
std::string_view asset_content_type(std::string_view path);

// The application's own web build, embedded into the executable.
const AssetTable& embedded_assets();

}  // namespace kivo
