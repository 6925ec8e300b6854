#include "agent/tools/approvals.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/shell_words.h"
#include "agent/tools/tool_args.h"
#include "platform/posix_fs.h"
#include "util/utf8.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 25> kDangerousWords = {
    "rm",     "rmdir",       "unlink",        "shred",      "dd",     "mkfs",     "fdisk",
    "parted", "truncate",    "format",        "del",        "erase",  "rd",       "sudo",
    "doas",   "kill",        "pkill",         "killall",    "reboot", "shutdown", "poweroff",
    "halt",   "remove-item", "clear-content", "set-content"};

// Removed, in this order, before looking for an overwriting '>': appending and stream merging are harmless.
constexpr std::array<std::string_view, 4> kHarmlessRedirections = {"2>&1", ">&", "&>", ">>"};

constexpr std::array<std::string_view, 9> kDangerousPhrases = {
    "git reset --hard", "git clean",   "git checkout -- ",
    "git push --force", "git push -f", "npm uninstall",
    "pnpm remove",      "yarn remove", ":(){"};

// Decodes the code point at `i` of UTF-8 text and advances `i`; a stray byte reads as itself.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  char32_t cp = b0;
  if (b0 >= 0xC0 && b0 < 0xE0) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    length = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 < 0xF8) {
    length = 4;
    cp = b0 & 0x07;
  }
  if (length == 1 || i + length > text.size()) {
    ++i;
    return b0;
  }
  for (std::size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return cp;
}

bool is_separator(char32_t cp) {
  return cp == '&' || cp == '(' || cp == ';' || cp == '|' || unicode_is_white_space(cp);
}

bool is_dangerous_token(std::string_view token) {
  for (std::string_view word : kDangerousWords) {
    if (token == word) return true;
    if (token.size() > word.size() && token.starts_with(word) && token[word.size()] == '=') return true;
  }
  return false;
}

bool has_dangerous_word(std::string_view text) {
  std::size_t token_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (is_separator(next_code_point(text, i))) {
      if (is_dangerous_token(text.substr(token_start, at - token_start))) return true;
      token_start = i;
    }
  }
  return is_dangerous_token(text.substr(token_start));
}

std::string remove_all(std::string_view text, std::string_view pattern) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0;;) {
    const std::size_t found = text.find(pattern, i);
    if (found == std::string_view::npos) {
      out.append(text.substr(i));
      return out;
    }
    out.append(text.substr(i, found - i));
    i = found + pattern.size();
  }
}

bool has_overwriting_redirection(std::string_view text) {
  std::string rest(text);
  for (std::string_view harmless : kHarmlessRedirections)
    rest = remove_all(rest, harmless);
  return rest.find('>') != std::string::npos;
}

bool has_dangerous_phrase(std::string_view text) {
  for (std::string_view phrase : kDangerousPhrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// --- The same command read as the POSIX shell reads it ---------------------------------------------------
//
// The tests above look at the text as written. The shell first removes quotes and backslashes and runs
// whatever an expansion produces, so 'rm', \rm, $r and rm${IFS}x all run rm, and /bin/rm is rm too. These
// tests add what the shell would run; they only ever ask more.

// Words that begin a command, or stand before its first word, without being the command themselves.
constexpr std::array<std::string_view, 13> kReservedWords = {
    "!", "{", "}", "if", "then", "else", "elif", "fi", "do", "done", "while", "until", "esac"};

// Reserved words after which the rest of the simple command names no command ("for x in ...").
constexpr std::array<std::string_view, 4> kListWords = {"for", "case", "select", "function"};

// Commands that run the command given in their arguments.
constexpr std::array<std::string_view, 13> kRunners = {"xargs",  "env",    "command", "exec",    "builtin",
                                                       "nice",   "nohup",  "time",    "timeout", "setsid",
                                                       "stdbuf", "ionice", "busybox"};

// Shells, whose "-c" argument is a command line of its own.
constexpr std::array<std::string_view, 7> kShells = {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash"};

// The actions of find that run a command on what it finds.
constexpr std::array<std::string_view, 4> kFindRunners = {"-exec", "-execdir", "-ok", "-okdir"};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The last name of a command word: /bin/rm runs rm.
std::string_view command_name(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// An option, a count or a duration among a runner's arguments ("-0", "5", "2.5s"), not its command.
bool is_runner_argument(const ShellWord& word) {
  const std::string& text = word.text;
  if (text.starts_with('-') || text.starts_with('+') || word.assignment) return true;
  if (text.empty() || (text[0] < '0' || text[0] > '9')) return false;
  std::size_t i = 0;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
    ++i;
  return i == text.size() ||
         (i + 1 == text.size() && std::string_view("smhd").find(text[i]) != std::string_view::npos);
}

bool dangerous_at(std::string_view lowered, int depth);

// Commands within commands (sh -c, eval, a runner's command, find's) are read this many levels deep; a
// deeper one is asked about.
constexpr int kMaxNesting = 8;

// The command that `words[first]` runs with the arguments up to `end`.
bool dangerous_invocation(const std::vector<ShellWord>& words, std::size_t first, std::size_t end,
                          int depth) {
  if (depth > kMaxNesting) return true;
  const ShellWord& word = words[first];
  // A command word that an expansion makes can be anything.
  if (word.expanded || word.globbed) return true;
  const std::string_view name = command_name(word.text);
  if (is_dangerous_token(name)) return true;

  if (one_of(name, kRunners)) {
    // Which argument is the command depends on each runner's options: any of them may be.
    for (std::size_t i = first + 1; i < end; ++i) {
      if (words[i].assignment) continue;
      if (words[i].expanded || is_dangerous_token(command_name(words[i].text))) return true;
    }
    for (std::size_t i = first + 1; i < end; ++i) {
      if (!is_runner_argument(words[i])) return dangerous_invocation(words, i, end, depth + 1);
    }
    return false;
  }
  if (one_of(name, kShells)) {
    // "-c" makes the first operand a command line; without any operand the shell reads its commands
    // from its input, which may be anything.
    bool command_line = false;
    for (std::size_t i = first + 1; i < end; ++i) {
      const std::string& text = words[i].text;
      if (text == "-o" || text == "+o") {
        ++i;  // an option's name follows
        continue;
      }
      if (text.starts_with('-') || text.starts_with('+')) {
        if (!text.starts_with("--") && text.find('c') != std::string::npos) command_line = true;
        if (!text.starts_with("--") && text.find('s') != std::string::npos) return true;
        continue;
      }
      if (!command_line) return false;  // a script file
      return words[i].expanded || dangerous_at(text, depth + 1);
    }
    return true;
  }
  if (name == "eval") {
    std::string line;
    for (std::size_t i = first + 1; i < end; ++i) {
      if (words[i].expanded) return true;
      line += words[i].text;
      line += ' ';
    }
    return dangerous_at(line, depth + 1);
  }
  if (name == "find") {
    for (std::size_t i = first + 1; i < end; ++i) {
      if (words[i].text == "-delete") return true;
      if (!one_of(std::string_view(words[i].text), kFindRunners) || i + 1 >= end) continue;
      std::size_t stop = i + 1;
      while (stop < end && words[stop].text != ";" && words[stop].text != "+")
        ++stop;
      if (dangerous_invocation(words, i + 1, stop, depth + 1)) return true;
      i = stop;
    }
  }
  return false;
}

bool dangerous_command_words(const ShellCommand& command, int depth) {
  if (command.pattern) return false;
  const auto& words = command.words;
  // The destructive phrases, on the words as the shell passes them, one space between each.
  std::string line;
  for (const ShellWord& word : words) {
    if (!line.empty()) line += ' ';
    line += word.text;
  }
  if (has_dangerous_phrase(line)) return true;

  std::size_t first = 0;
  while (first < words.size()) {
    const ShellWord& word = words[first];
    const bool plain = !word.expanded && !word.globbed;
    if (word.assignment || (plain && one_of(std::string_view(word.text), kReservedWords))) {
      ++first;
    } else if (plain && one_of(std::string_view(word.text), kListWords)) {
      return false;
    } else {
      break;
    }
  }
  return first < words.size() && dangerous_invocation(words, first, words.size(), depth);
}

bool dangerous_shell_words(std::string_view lowered, int depth) {
  const ShellParse parse = parse_shell_commands(lowered);
  if (parse.too_deep) return true;
  for (const ShellCommand& command : parse.commands) {
    if (dangerous_command_words(command, depth)) return true;
  }
  return false;
}

// Every test, on a lower-cased command line; nested command lines (sh -c, eval) are read the same way.
bool dangerous_at(std::string_view lowered, int depth) {
  if (depth > kMaxNesting) return true;
  return has_dangerous_word(lowered) || has_overwriting_redirection(lowered) ||
         has_dangerous_phrase(lowered) || dangerous_shell_words(lowered, depth);
}

bool path_exists(const fs::path& path) {
  return platform::file_status(path).ok();
}

Result<fs::path> resolved_arg(const Json& args, std::string_view key, const AllowedRoots& roots) {
  KIVO_TRY(const std::string text, required_str_arg(args, key));
  return ensure_in_allowed_roots(text, roots);
}

using Approval = Result<std::optional<std::string>>;

Approval shell_approval(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const std::string command, required_str_arg(args, "command"));
  KIVO_TRY(const fs::path cwd, shell_working_dir(args, roots));
  if (!is_dangerous_command(command)) return std::optional<std::string>();
  return std::optional<std::string>(fmt::format("Run shell command in {}: {}", display_path(cwd), command));
}

Approval write_approval(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path path, resolved_arg(args, "path", roots));
  if (!path_exists(path)) return std::optional<std::string>();
  const auto status = platform::file_status(path);
  const std::uint64_t size = status.ok() ? status->size : 0;
  return std::optional<std::string>(
      fmt::format("Overwrite existing file {} ({} bytes)", display_path(path), size));
}

Approval overwrite_approval(std::string_view verb, const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path destination, resolved_arg(args, "destination", roots));
  if (!path_exists(destination)) return std::optional<std::string>();
  return std::optional<std::string>(
      fmt::format("{} will overwrite existing {}", verb, display_path(destination)));
}

Approval delete_approval(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path path, resolved_arg(args, "path", roots));
  const auto status = platform::file_status(path);
  const bool is_dir = status.ok() && status->kind == platform::FileKind::directory;
  return std::optional<std::string>(
      fmt::format("Delete {} {}", is_dir ? "directory" : "file", display_path(path)));
}

}  // namespace

Json denied_tool_result() {
  return Json{{"denied", "the user denied this operation; do not retry it"}};
}

bool is_dangerous_command(std::string_view command) {
  return dangerous_at(unicode_to_lower(command), 0);
}

Result<std::optional<std::string>> approval_request_for_tool(std::string_view name, const Json& args,
                                                             const AllowedRoots& roots) {
  if (name == "run_shell") return shell_approval(args, roots);
  if (name == "write_file") return write_approval(args, roots);
  if (name == "move_path") return overwrite_approval("Move", args, roots);
  if (name == "copy_path") return overwrite_approval("Copy", args, roots);
  if (name == "delete_path") return delete_approval(args, roots);
  return std::optional<std::string>();
}

}  // namespace kivo
