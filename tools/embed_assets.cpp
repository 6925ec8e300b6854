// Build step: turns a web build folder into a C++ source file holding its asset table. Every file becomes
// one entry keyed by its URL path ("/index.html", "/assets/index-1a2b3c4d.js"), its bytes compressed with
// brotli; the table also carries the hash source of the page's module script ("'sha256-<base64>'").
//
//   kivo_embed_assets --input DIR --output FILE --function NAMESPACE::NAME
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <glib.h>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path input;
  fs::path output;
  std::string function;
};

std::optional<Options> parse_args(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--input") {
      options.input = argv[i + 1];
    } else if (key == "--output") {
      options.output = argv[i + 1];
    } else if (key == "--function") {
      options.function = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (options.input.empty() || options.output.empty() || options.function.empty()) return std::nullopt;
  return options;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string hash_source(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string result = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return result;
}

// The URL path of the page's module script, or the only script of the folder when the page names none.
std::optional<std::string> script_path(const std::string& index_html, const std::vector<std::string>& paths) {
  static const std::regex tag(R"(<script\b[^>]*\btype\s*=\s*["']module["'][^>]*>)", std::regex::icase);
  static const std::regex src(R"(\bsrc\s*=\s*["']([^"']+)["'])", std::regex::icase);
  std::smatch match;
  if (std::regex_search(index_html, match, tag)) {
    const std::string element = match.str(0);
    std::smatch src_match;
    if (std::regex_search(element, src_match, src)) {
      std::string path = src_match.str(1);
      if (path.rfind("./", 0) == 0) path.erase(0, 1);
      if (path.empty() || path[0] != '/') path.insert(0, "/");
      return path;
    }
  }
  std::vector<std::string> scripts;
  std::copy_if(paths.begin(), paths.end(), std::back_inserter(scripts),
               [](const std::string& p) { return p.size() > 3 && p.compare(p.size() - 3, 3, ".js") == 0; });
  if (scripts.size() == 1) return scripts.front();
  return std::nullopt;
}

std::string cpp_string_literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_args(argc, argv);
  if (!options) {
    std::cerr << "usage: kivo_embed_assets --input DIR --output FILE --function NAMESPACE::NAME\n";
    return 2;
  }
  std::error_code ec;
  if (!fs::is_directory(options->input, ec)) {
    std::cerr << "kivo_embed_assets: not a folder: " << options->input << "\n";
    return 1;
  }

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(options->input)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  std::vector<std::string> paths;
  std::vector<std::string> contents;
  for (const auto& file : files) {
    auto bytes = read_file(file);
    if (!bytes) {
      std::cerr << "kivo_embed_assets: cannot read " << file << "\n";
      return 1;
    }
    paths.push_back("/" + fs::relative(file, options->input).generic_string());
    contents.push_back(std::move(*bytes));
  }

  std::string hash;
  const auto index = std::find(paths.begin(), paths.end(), "/index.html");
  const std::string index_html = index == paths.end() ? "" : contents[index - paths.begin()];
  if (const auto script = script_path(index_html, paths)) {
    const auto it = std::find(paths.begin(), paths.end(), *script);
    if (it != paths.end()) hash = hash_source(contents[it - paths.begin()]);
  }

  const auto split = options->function.rfind("::");
  const std::string ns = split == std::string::npos ? "" : options->function.substr(0, split);
  const std::string name =
      split == std::string::npos ? options->function : options->function.substr(split + 2);

  std::ostringstream out;
  out << "// Generated by kivo_embed_assets from the web build folder; do not edit.\n"
      << "#include \"manifest/asset_table.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const auto packed = compress(contents[i]);
    if (!packed) {
      std::cerr << "kivo_embed_assets: cannot compress " << files[i] << "\n";
      return 1;
    }
    out << "// " << paths[i] << "\nconst unsigned char kAsset" << i << "[] = {";
    for (std::size_t j = 0; j < packed->size(); ++j) {
      if (j % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>((*packed)[j])) << ",";
    }
    out << "\n};\n\n";
  }
  out << "const kivo::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    out << "    {" << cpp_string_literal(paths[i]) << ", kAsset" << i << ", sizeof kAsset" << i << ", "
        << contents[i].size() << "},\n";
  }
  if (contents.empty()) out << "    {\"\", nullptr, 0, 0},\n";
  out << "};\n\n}  // namespace\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n\n";
  out << "const kivo::AssetTable& " << name << "() {\n"
      << "  static const kivo::AssetTable table(std::span(kEntries, " << contents.size() << "), "
      << cpp_string_literal(hash) << ");\n  return table;\n}\n";
  if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";

  const std::string text = out.str();
  fs::create_directories(options->output.parent_path(), ec);
  std::ofstream file(options->output, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) {
    std::cerr << "kivo_embed_assets: cannot write " << options->output << "\n";
    return 1;
  }
  return 0;
}
