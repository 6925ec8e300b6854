/*
 * Reads the ".env" file into a private map that the setting defaults consult. `load_dotenv`
 * searches upwards from the working folder, parses the whole text, keeps the entries named in
 * `kSettingsVariables` and swaps them in under a mutex; `dotenv_setting` copies single values out
 * under the same mutex. Parsing is all or nothing: one malformed line discards every entry of the
 * file.
 */
#include "settings/dotenv.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "settings/config.h"
#include "util/log.h"
#include "util/text.h"

namespace kivo {
namespace {

std::mutex settings_mutex;
// Guarded by `settings_mutex`. The transparent `std::less<>` lets `find` take a `string_view`
// without building a string.
std::map<std::string, std::string, std::less<>> settings_from_file;

// Explicit ASCII ranges keep the result independent of the locale and avoid passing a negative
// `char` to the `<cctype>` functions.
bool is_key_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_key_char(char c) {
  return is_key_start(c) || (c >= '0' && c <= '9') || c == '.';
}

// Quoted values keep their inner blanks and any "#", while bare ones are cut at a comment and
// trimmed. So 'a #b' in quotes gives a #b, and the same text bare gives a.
Result<std::string> parse_value(std::string_view raw) {
  const std::string_view text = trim_ascii(raw);
  if (text.empty()) return std::string();
  const char quote = text.front();
  if (quote == '\'' || quote == '"') {
    std::string value;
    std::size_t i = 1;
    for (; i < text.size() && text[i] != quote; ++i) {
      // The increment consumes the escaped character, so \" does not end the loop as a closing
      // quote. A backslash that is the last character of the text is kept literally and then fails
      // as an unterminated quote.
      if (quote == '"' && text[i] == '\\' && i + 1 < text.size()) {
        const char next = text[++i];
        switch (next) {
          case 'n':
            value += '\n';
            break;
          case 't':
            value += '\t';
            break;
          case 'r':
            value += '\r';
            break;
          case '"':
          case '\\':
            value += next;
            break;
          default:
            // An unknown escape keeps its backslash: "C:\dir" yields C:\dir.
            value += '\\';
            value += next;
        }
      } else {
        value += text[i];
      }
    }
    // Reaching the end means the loop never met the closing quote; this must be checked before `i
    // + 1` is used below.
    if (i >= text.size()) return make_error("unterminated {} quote", quote == '"' ? "double" : "single");
    const std::string_view rest = trim_ascii(text.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return make_error("text after the closing quote");
    return value;
  }
  std::string_view value = text;
  for (std::size_t i = 1; i < value.size(); ++i) {
    // A "#" starts a comment only after a blank, so a#b stays whole.
    if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
      value = value.substr(0, i);
      break;
    }
  }
  return std::string(trim_ascii(value));
}

Result<std::pair<std::string, std::string>> parse_line(std::string_view line) {
  std::string_view rest = trim_ascii(line);
  if (rest.rfind("export ", 0) == 0) rest = trim_ascii(rest.substr(7));
  std::size_t end = 0;
  // Checked before the loop so that the key has at least one character and does not begin with a
  // digit or a dot.
  if (rest.empty() || !is_key_start(rest[0])) return make_error("expected a variable name");
  while (end < rest.size() && is_key_char(rest[end]))
    ++end;
  const std::string key(rest.substr(0, end));
  rest = trim_ascii(rest.substr(end));
  if (rest.empty() || rest.front() != '=') return make_error("expected \"=\" after {}", key);
  // Only the first "=" separates: A=b=c gives the value b=c.
  KIVO_TRY(auto value, parse_value(rest.substr(1)));
  return std::pair{key, std::move(value)};
}

}  // namespace

Result<EnvEntries> parse_dotenv(std::string_view text) {
  EnvEntries entries;
  std::size_t number = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so an error names the line as an editor
    // shows it.
    ++number;
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // Without the `npos` case, `newline + 1` would wrap to 0 on a last line with no line feed, and
    // the loop would read that line forever.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    const std::string_view content = trim_ascii(line);
    if (content.empty() || content.front() == '#') continue;
    auto entry = parse_line(content);
    if (!entry) return entry.error().wrap(fmt::format("line {}", number));
    // Repeated names are all kept, in file order; the caller decides which one wins.
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  for (std::filesystem::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    const auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    // The parent of "/" is "/" itself, so the empty-path test alone would never end the climb. A
    // relative start ends through that test instead.
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

void load_dotenv() {
  std::map<std::string, std::string, std::less<>> settings;
  std::vector<std::string> ignored;
  // Each early return leaves only this lambda with `settings` still empty, so the code after it
  // still runs and clears what an earlier call kept.
  [&] {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return;
    const auto file = find_dotenv(cwd);
    if (!file) return;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return;
    const auto entries = parse_dotenv(text.str());
    if (!entries) return;
    for (const auto& [name, value] : *entries) {
      if (std::find(kSettingsVariables.begin(), kSettingsVariables.end(), name) != kSettingsVariables.end()) {
        // The last of several equal names wins: "ctrl+a" followed by "ctrl+b" leaves "ctrl+b".
        settings.insert_or_assign(name, value);
      } else if (std::find(ignored.begin(), ignored.end(), name) == ignored.end()) {
        ignored.push_back(name);
      }
    }
  }();
  if (!ignored.empty()) {
    log_line("config", fmt::format(".env: ignored {} (only kivo's settings variables are read from it)",
                                   fmt::join(ignored, ", ")));
  }
  // File reading and parsing are finished by now, so readers wait only for the swap and never see
  // a half-filled map.
  std::lock_guard lock(settings_mutex);
  settings_from_file = std::move(settings);
}

std::optional<std::string> dotenv_setting(std::string_view name) {
  std::lock_guard lock(settings_mutex);
  const auto found = settings_from_file.find(name);
  if (found == settings_from_file.end()) return std::nullopt;
  return found->second;
}

}  // namespace kivo
