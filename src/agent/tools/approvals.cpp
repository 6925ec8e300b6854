/*
 * Decides whether a tool call must wait for the user's consent, and words the question.
 * approval_request_for_tool picks a check by tool name, with three possible outcomes: an error, no
 * question, or the text to ask. Path arguments are resolved against the allowed roots before a
 * question is formed, so a path that fails there gives an error and no prompt. Shell commands are
 * judged by their text, in is_dangerous_command.
 */
#include "agent/tools/approvals.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/command_paths.h"
#include "agent/tools/read_only_commands.h"
#include "agent/tools/sensitive_places.h"
#include "agent/tools/tool_args.h"
#include "platform/posix_fs.h"
#include "util/utf8.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Compared with whole tokens of the lowered command, so entries must be in lower case and free of
// separators.
constexpr std::array<std::string_view, 25> kDangerousWords = {
    "rm",     "rmdir",       "unlink",        "shred",      "dd",     "mkfs",     "fdisk",
    "parted", "truncate",    "format",        "del",        "erase",  "rd",       "sudo",
    "doas",   "kill",        "pkill",         "killall",    "reboot", "shutdown", "poweroff",
    "halt",   "remove-item", "clear-content", "set-content"};

// These contain a space or a parenthesis, where the token scan splits, so they are searched for as
// substrings. "npm uninstall" is therefore also found inside "pnpm uninstall".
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
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // within bounds.
  if (length == 1 || i + length > text.size()) {
    ++i;
    return b0;
  }
  // Each following byte adds six bits. For E3 80 80 the lead byte gives 3, then 0xC0, then 0x3000,
  // the ideographic space, which counts as a separator.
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
    // Catches a word followed by an equals sign: "format=x" matches, "formatter" does not. The
    // size test must come first, so that the index is valid.
    if (token.size() > word.size() && token.starts_with(word) && token[word.size()] == '=') return true;
  }
  return false;
}

// Cuts the text at separators and tests the piece before each. In "ls;rm x" the semicolon is at 2,
// so "ls" is tested and the next token starts at 3; the space at 5 then yields "rm".
bool has_dangerous_word(std::string_view text) {
  std::size_t token_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (is_separator(next_code_point(text, i))) {
      if (is_dangerous_token(text.substr(token_start, at - token_start))) return true;
      token_start = i;
    }
  }
  // The last token has no separator after it, so it is tested here.
  return is_dangerous_token(text.substr(token_start));
}

bool has_dangerous_phrase(std::string_view text) {
  for (std::string_view phrase : kDangerousPhrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

bool path_exists(const fs::path& path) {
  return platform::file_status(path).ok();
}

Result<fs::path> resolved_arg(const Json& args, std::string_view key, const AllowedRoots& roots) {
  KIVO_TRY(const std::string text, required_str_arg(args, key));
  return ensure_in_allowed_roots(text, roots);
}

using Approval = Result<std::optional<std::string>>;

// How a question about a start-up, program or credentials place names it.
constexpr std::string_view kSensitivePlace = "a place that starts programs or keeps credentials";

// Commands that touch the program's own folders are refused before the danger test, so they end in
// an error and never become a question.
Approval shell_approval(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const std::string command, required_str_arg(args, "command"));
  KIVO_TRY(const fs::path cwd, shell_working_dir(args, roots));
  KIVO_TRY_STATUS(refuse_own_folders_in_command(command, cwd));
  if (!is_dangerous_command(command)) return std::optional<std::string>();
  return std::optional<std::string>(fmt::format("Run shell command in {}: {}", display_path(cwd), command));
}

// A new file needs consent only in a sensitive place; an existing one always does.
Approval write_approval(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path path, resolved_arg(args, "path", roots));
  if (!path_exists(path)) {
    if (!in_sensitive_place(path)) return std::optional<std::string>();
    return std::optional<std::string>(
        fmt::format("Create file {} in {}", display_path(path), kSensitivePlace));
  }
  const auto status = platform::file_status(path);
  // The file may vanish between the two status calls; the question then reports 0 bytes.
  const std::uint64_t size = status.ok() ? status->size : 0;
  return std::optional<std::string>(
      fmt::format("Overwrite existing file {} ({} bytes)", display_path(path), size));
}

// An existing destination is reported first, even in a sensitive place. The source is examined for
// moves alone, since a copy leaves it where it was.
Approval overwrite_approval(std::string_view verb, const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const fs::path destination, resolved_arg(args, "destination", roots));
  if (path_exists(destination)) {
    return std::optional<std::string>(
        fmt::format("{} will overwrite existing {}", verb, display_path(destination)));
  }
  if (in_sensitive_place(destination)) {
    return std::optional<std::string>(
        fmt::format("{} will create {} in {}", verb, display_path(destination), kSensitivePlace));
  }
  // Moving a file away changes its place too; the source's own errors are execute_tool's to report.
  if (verb == "Move") {
    if (const std::string* text = optional_str_arg(args, "source")) {
      const auto source = ensure_in_allowed_roots(*text, roots);
      if (source.ok() && in_sensitive_place(*source)) {
        return std::optional<std::string>(
            fmt::format("Move will take {} out of {}", display_path(*source), kSensitivePlace));
      }
    }
  }
  return std::optional<std::string>();
}

// Always asks. When the status cannot be read, the question says "file".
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

// The word and phrase tests use lowered text, the read-only test the original. A command escapes
// the question only if it passes all three.
bool is_dangerous_command(std::string_view command) {
  const std::string lowered = unicode_to_lower(command);
  return has_dangerous_word(lowered) || has_dangerous_phrase(lowered) || !is_read_only_command(command);
}

Result<std::optional<std::string>> approval_request_for_tool(std::string_view name, const Json& args,
                                                             const AllowedRoots& roots) {
  if (name == "run_shell") return shell_approval(args, roots);
  if (name == "write_file") return write_approval(args, roots);
  if (name == "move_path") return overwrite_approval("Move", args, roots);
  if (name == "copy_path") return overwrite_approval("Copy", args, roots);
  if (name == "delete_path") return delete_approval(args, roots);
  // Tools not named above, create_dir among them, run without a question.
  return std::optional<std::string>();
}

}  // namespace kivo
