#include "agent/tools/command_paths.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/sandbox.h"
#include "agent/tools/shell_words.h"
#include "settings/paths.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Words that hold a command line of their own (sh -c, eval, a program's code) are read this deep.
constexpr int kMaxNesting = 4;
// A word's brace expansion is followed up to this many alternatives.
constexpr std::size_t kMaxAlternatives = 64;

struct OwnFolder {
  fs::path path;     // resolved
  std::string name;  // its last name, lower-cased
};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool has_pattern(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The alternatives of the first "{a,b,...}" in `text`, each expanded again, up to kMaxAlternatives; a word
// with more braces than that is taken as it is.
void brace_alternatives(const std::string& text, std::vector<std::string>& out) {
  if (out.size() >= kMaxAlternatives) return;
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')) > kMaxAlternatives) {
    out.push_back(text);
    return;
  }
  for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    int depth = 0;
    std::vector<std::size_t> commas;
    std::size_t close = std::string::npos;
    for (std::size_t i = open; i < text.size() && close == std::string::npos; ++i) {
      if (text[i] == '{') ++depth;
      if (text[i] == '}' && --depth == 0) close = i;
      if (text[i] == ',' && depth == 1) commas.push_back(i);
    }
    if (close == std::string::npos) break;
    if (commas.empty()) continue;
    std::size_t start = open + 1;
    commas.push_back(close);
    for (std::size_t comma : commas) {
      brace_alternatives(text.substr(0, open) + text.substr(start, comma - start) + text.substr(close + 1),
                         out);
      start = comma + 1;
    }
    return;
  }
  out.push_back(text);
}

// The value the command's shell gives a variable kivo can know: its own environment, which the command
// inherits, and the working folder.
std::optional<std::string> known_variable(std::string_view name, const fs::path& cwd) {
  if (name == "PWD") return cwd.string();
  if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME") {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? std::string(value) : std::string();
  }
  return std::nullopt;
}

struct Expanded {
  std::string text;
  bool unresolved = false;  // an expansion whose value is not known stays in the text
};

// A leading "~" and the known variables replaced by their values.
Expanded expand_known(std::string_view piece, const fs::path& cwd) {
  Expanded out;
  std::size_t i = 0;
  if (piece.starts_with('~') && (piece.size() == 1 || piece[1] == '/')) {
    if (const auto home = home_dir()) {
      out.text = home->string();
    } else {
      out.unresolved = true;
      out.text = "~";
    }
    i = 1;
  }
  while (i < piece.size()) {
    const char c = piece[i];
    if (c == '`') out.unresolved = true;
    if (c != '$') {
      out.text += c;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    std::string_view name;
    if (end < piece.size() && piece[end] == '{') {
      const std::size_t close = piece.find('}', end);
      if (close != std::string_view::npos) {
        name = piece.substr(end + 1, close - end - 1);
        end = close + 1;
      }
    } else {
      while (end < piece.size() && is_name_char(piece[end]))
        ++end;
      name = piece.substr(i + 1, end - i - 1);
    }
    const auto value = name.empty() ? std::nullopt : known_variable(name, cwd);
    if (value) {
      out.text += *value;
      i = end;
    } else {
      out.unresolved = true;
      out.text += c;
      ++i;
    }
  }
  return out;
}

// Whether `c` is in the bracket expression `set` ("a-z", "!..." or "^..." negated), letter case aside.
bool in_bracket(std::string_view set, char c) {
  const bool negated = set.starts_with('!') || set.starts_with('^');
  if (negated) set.remove_prefix(1);
  bool found = false;
  for (std::size_t k = 0; k < set.size(); ++k) {
    const char low = lower(set[k]);
    if (k + 2 < set.size() && set[k + 1] == '-') {
      found = found || (c >= low && c <= lower(set[k + 2]));
      k += 2;
    } else {
      found = found || c == low;
    }
  }
  return found != negated;
}

// Shell pattern matching of one name ("*", "?", "[...]"), letter case aside. Each "*" is retried only from
// the last one, so the work stays proportional to the lengths' product.
bool pattern_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_n = 0;
  while (n < name.size()) {
    const char c = lower(name[n]);
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
      continue;
    }
    if (p < pattern.size()) {
      std::size_t next = p + 1;
      bool match = pattern[p] == '?' || lower(pattern[p]) == c;
      if (pattern[p] == '[') {
        if (const std::size_t close = pattern.find(']', p + 2); close != std::string_view::npos) {
          match = in_bracket(pattern.substr(p + 1, close - p - 1), c);
          next = close + 1;
        }
      }
      if (match) {
        p = next;
        ++n;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

// Whether the pattern `path` (absolute, folded) can name one of `own` or something inside it.
bool pattern_reaches(const fs::path& path, const std::vector<OwnFolder>& own) {
  std::vector<std::string> names;
  for (const auto& name : path.relative_path())
    names.push_back(name.string());
  std::size_t literal = 0;
  while (literal < names.size() && !has_pattern(names[literal]))
    ++literal;
  fs::path prefix("/");
  for (std::size_t i = 0; i < literal; ++i)
    prefix /= names[i];
  const auto base = normalize_path(prefix);
  if (!base.ok()) return false;
  for (const OwnFolder& folder : own) {
    if (!path_contains(*base, folder.path)) continue;
    std::vector<std::string> wanted;
    for (const auto& name : folder.path.lexically_relative(*base))
      if (name != ".") wanted.push_back(name.string());
    if (names.size() - literal < wanted.size()) continue;  // names a folder above it
    bool all = true;
    for (std::size_t i = 0; i < wanted.size() && all; ++i)
      all = pattern_matches(names[literal + i], wanted[i]);
    if (all) return true;
  }
  return false;
}

// The own folder (or a path inside one) that one piece of a word names.
std::optional<fs::path> piece_names_own_folder(std::string_view piece, const fs::path& cwd,
                                               const std::vector<OwnFolder>& own) {
  const Expanded expanded = expand_known(piece, cwd);
  if (expanded.text.empty()) return std::nullopt;
  fs::path spelled =
      (expanded.text.starts_with('/') ? fs::path(expanded.text) : cwd / expanded.text).lexically_normal();
  if (spelled.has_parent_path() && spelled.filename().empty()) spelled = spelled.parent_path();  // "x/"
  // A path with the folder's own name as one of its names, wherever it begins (a bare word is a name
  // only where it resolves to the folder).
  if (expanded.text.find('/') != std::string::npos) {
    for (std::string_view name : split(expanded.text, "/")) {
      const std::string lower = ascii_lower(name);
      for (const OwnFolder& folder : own) {
        if (lower == folder.name) return spelled;
      }
    }
  }
  if (expanded.unresolved || !spelled.is_absolute()) return std::nullopt;
  if (has_pattern(expanded.text)) {
    if (pattern_reaches(spelled, own)) return spelled;
    return std::nullopt;
  }
  const auto resolved = normalize_path(spelled);
  if (!resolved.ok()) return std::nullopt;
  for (const OwnFolder& folder : own) {
    if (path_contains(folder.path, *resolved)) return *resolved;
  }
  return std::nullopt;
}

std::optional<fs::path> line_names_own_folder(std::string_view line, const fs::path& cwd,
                                              const std::vector<OwnFolder>& own, int depth);

// A word: each brace alternative, whole and in its parts after "=", ":", "@" and ","; and a word that
// holds a command line of its own (or a program's code), read as one.
std::optional<fs::path> word_names_own_folder(const std::string& text, const fs::path& cwd,
                                              const std::vector<OwnFolder>& own, int depth) {
  // The finer readings first, so that the message names the path itself.
  if (depth < kMaxNesting && text.find_first_of(" \t\n;|&()<>'\"`$") != std::string::npos) {
    if (auto path = line_names_own_folder(text, cwd, own, depth + 1)) return path;
  }
  std::vector<std::string> alternatives;
  brace_alternatives(text, alternatives);
  if (alternatives.size() >= kMaxAlternatives) alternatives.push_back(text);
  for (const std::string& alternative : alternatives) {
    for (std::string_view piece : split(alternative, "=:@,")) {
      if (piece.size() == alternative.size()) continue;
      if (auto path = piece_names_own_folder(piece, cwd, own)) return path;
    }
    if (auto path = piece_names_own_folder(alternative, cwd, own)) return path;
  }
  return std::nullopt;
}

std::optional<fs::path> line_names_own_folder(std::string_view line, const fs::path& cwd,
                                              const std::vector<OwnFolder>& own, int depth) {
  const ShellParse parse = parse_shell_commands(line);
  fs::path folder = cwd;
  for (const ShellCommand& command : parse.commands) {
    for (const ShellWord& word : command.words) {
      if (auto path = word_names_own_folder(word.text, folder, own, depth)) return path;
    }
    // Later relative names are read from where a "cd" went.
    if (!command.words.empty() && command.words[0].text == "cd") {
      if (command.words.size() == 1) {
        if (const auto home = home_dir()) folder = *home;
      } else if (const ShellWord& target = command.words[1]; !target.globbed && !target.braced) {
        const Expanded expanded = expand_known(target.text, folder);
        if (!expanded.unresolved) {
          folder = (expanded.text.starts_with('/') ? fs::path(expanded.text) : folder / expanded.text)
                       .lexically_normal();
        }
      }
    }
  }
  for (const ShellRedirection& redirection : parse.redirections) {
    if (!redirection.has_target) continue;
    if (auto path = word_names_own_folder(redirection.target.text, cwd, own, depth)) return path;
  }
  return std::nullopt;
}

}  // namespace

Status refuse_own_folders_in_command(std::string_view command, const fs::path& cwd) {
  std::vector<OwnFolder> own;
  for (fs::path& folder : own_folders()) {
    std::string name = ascii_lower(folder.filename().string());
    own.push_back({std::move(folder), std::move(name)});
  }
  if (own.empty()) return {};
  if (const auto path = line_names_own_folder(command, cwd, own, 0)) {
    return make_error("path {} is outside the allowed roots", display_path(*path));
  }
  return {};
}

}  // namespace kivo
