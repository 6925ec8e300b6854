#include "agent/tools/read_only_commands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/tools/program_scripts.h"
#include "agent/tools/shell_words.h"

namespace kivo {
namespace {

using Args = std::span<const ShellWord>;
using Names = std::vector<std::string_view>;

constexpr std::size_t npos = std::string_view::npos;

// Command lines within command lines (sh -c, eval, env -S) and commands run by other commands are read this
// many levels deep; a deeper one is not proven.
constexpr int kMaxNesting = 8;

// Programs that only read or print, whatever their options and operands.
constexpr auto kReaders = std::to_array<std::string_view>(
    {// listing and reading files
     "ls", "dir", "vdir", "cat", "tac", "nl", "head", "tail", "wc", "stat", "du", "df", "realpath",
     "readlink", "basename", "dirname", "cmp", "diff", "strings", "od", "hexdump", "base32", "base64",
     "md5sum", "sha1sum", "sha224sum", "sha256sum", "sha384sum", "sha512sum", "b2sum", "cksum", "sum", "jq",
     // searching
     "grep", "egrep", "fgrep", "which", "whereis", "type",
     // text filters that write only to their output
     "cut", "tr", "comm", "join", "paste", "fold", "fmt", "column", "expand", "unexpand", "rev", "tsort",
     // printing and arithmetic
     "echo", "seq", "expr", "factor", "numfmt", "bc", "cal",
     // the system, the user and the shell
     "pwd", "whoami", "id", "groups", "uname", "uptime", "free", "ps", "pgrep", "nproc", "arch", "tty",
     "locale", "getconf", "lscpu", "lsblk", "printenv", "true", "false", ":", "sleep", "cd", "set", "exit"});

// Programs that only print their version when asked for it alone ("--version"), and may run anything else.
constexpr auto kVersionQueries =
    std::to_array<std::string_view>({"python", "python3", "node", "gcc", "g++", "cc", "c++", "clang",
                                     "clang++", "cmake", "make", "ninja", "java", "perl", "ruby"});

// Words that begin a command, or stand before its first word, without being the command themselves.
constexpr auto kReservedWords = std::to_array<std::string_view>(
    {"!", "{", "}", "if", "then", "else", "elif", "fi", "do", "done", "while", "until", "esac"});

// Reserved words after which the rest of the simple command names no command ("for x in ...").
constexpr auto kListWords = std::to_array<std::string_view>({"for", "case"});

template <typename List>
bool one_of(std::string_view word, const List& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A word whose value the reader does not know: an expansion, a pattern or a brace expansion can become any
// words, options included.
bool unknown(const ShellWord& word) {
  return word.expanded || word.globbed || word.braced;
}

bool is_lower_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// NAME=value given to a command or the shell: the shell's own lower-case variables and the locale and
// terminal settings. Anything else (PATH, LD_PRELOAD, IFS, BASH_ENV, GIT_*, PAGER ...) can make a harmless
// program run something else.
bool harmless_assignment(std::string_view text) {
  const std::string_view name = text.substr(0, text.find('='));
  if (is_lower_name(name)) return true;
  if (one_of(name, std::to_array<std::string_view>(
                       {"LANG", "LANGUAGE", "TZ", "COLUMNS", "LINES", "NO_COLOR", "TERM"}))) {
    return true;
  }
  return name.size() > 3 && name.starts_with("LC_") &&
         std::all_of(name.begin() + 3, name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// The program a command word names: a bare name, or a name in the system's own program folders.
std::optional<std::string_view> program_name(std::string_view word) {
  if (word.empty()) return std::nullopt;
  if (word.find('/') == npos) return word;
  for (std::string_view folder : {"/bin/", "/usr/bin/"}) {
    if (word.starts_with(folder)) {
      const std::string_view name = word.substr(folder.size());
      if (!name.empty() && name.find('/') == npos) return name;
    }
  }
  return std::nullopt;
}

// "--name=value" split into the name and whether a value is attached.
std::pair<std::string_view, bool> long_option(std::string_view word) {
  const std::string_view body = word.substr(2);
  const std::size_t equals = body.find('=');
  return {body.substr(0, equals), equals != npos};
}

bool line_read_only(std::string_view line, int depth);
bool invocation_read_only(Args call, int depth, bool extra);

// --- Options of GNU-style programs ---------------------------------------------------------------------

struct OptionTable {
  std::string_view short_with_argument;  // letters whose option takes an argument
  std::string_view short_refused;        // letters whose option writes a file or runs a program
  Names long_with_argument;
  Names long_refused;  // refused also when abbreviated, as GNU programs accept
};

// The operands of a command line read by `table`, or nothing when an option may write or run something,
// or a word before "--" is unknown (it could be such an option), or unseen arguments are added (`extra`).
std::optional<std::vector<const ShellWord*>> scan_options(Args args, const OptionTable& table, bool extra) {
  if (extra) return std::nullopt;
  std::vector<const ShellWord*> operands;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& word = args[i];
    const std::string& text = word.text;
    if (options_ended) {
      operands.push_back(&word);
      continue;
    }
    if (unknown(word)) return std::nullopt;
    if (text == "--") {
      options_ended = true;
    } else if (text.size() < 2 || text[0] != '-') {
      operands.push_back(&word);  // options and operands may come in any order
    } else if (text[1] == '-') {
      const auto [name, has_value] = long_option(text);
      for (std::string_view refused : table.long_refused) {
        if (refused.starts_with(name) || name.starts_with(refused)) return std::nullopt;
      }
      if (!has_value && one_of(name, table.long_with_argument)) ++i;
    } else {
      for (std::size_t k = 1; k < text.size(); ++k) {
        if (table.short_refused.find(text[k]) != npos) return std::nullopt;
        if (table.short_with_argument.find(text[k]) != npos) {
          if (k + 1 == text.size()) ++i;  // the argument is the next word
          break;
        }
      }
    }
  }
  return operands;
}

bool all_known(const std::vector<const ShellWord*>& words) {
  return std::none_of(words.begin(), words.end(), [](const ShellWord* word) { return unknown(*word); });
}

bool sort_read_only(Args args, int, bool extra) {
  static const OptionTable table{"kStT",
                                 "o",
                                 {"key", "field-separator", "buffer-size", "temporary-directory",
                                  "files0-from", "random-source", "batch-size", "parallel", "sort"},
                                 {"output", "compress-program"}};
  return scan_options(args, table, extra).has_value();
}

// uniq writes its second operand.
bool uniq_read_only(Args args, int, bool extra) {
  static const OptionTable table{"fsw", "", {"skip-fields", "skip-chars", "check-chars"}, {}};
  const auto operands = scan_options(args, table, extra);
  return operands && operands->size() <= 1 && all_known(*operands);
}

bool shuf_read_only(Args args, int, bool extra) {
  static const OptionTable table{"in", "o", {"input-range", "head-count", "random-source"}, {"output"}};
  return scan_options(args, table, extra).has_value();
}

// tee writes every operand: only /dev/null is harmless.
bool tee_read_only(Args args, int, bool extra) {
  static const OptionTable table{"", "", {}, {}};
  const auto operands = scan_options(args, table, extra);
  return operands && std::all_of(operands->begin(), operands->end(), [](const ShellWord* word) {
           return !unknown(*word) && word->text == "/dev/null";
         });
}

// tree -o writes its listing to a file, -R writes one into every folder.
bool tree_read_only(Args args, int, bool extra) {
  static const OptionTable table{
      "LPIHTo", "oR", {"charset", "filelimit", "timefmt", "sort", "infofile", "hintro", "houtro"}, {}};
  return scan_options(args, table, extra).has_value();
}

// file -C compiles a magic file next to it.
bool file_read_only(Args args, int, bool extra) {
  static const OptionTable table{
      "mfFeP",
      "C",
      {"magic-file", "files-from", "separator", "exclude", "exclude-quiet", "parameter"},
      {"compile"}};
  return scan_options(args, table, extra).has_value();
}

// date -s and an operand that is no "+FORMAT" set the clock.
bool date_read_only(Args args, int, bool extra) {
  static const OptionTable table{"dfr", "s", {"date", "file", "reference"}, {"set"}};
  const auto operands = scan_options(args, table, extra);
  return operands && std::all_of(operands->begin(), operands->end(), [](const ShellWord* word) {
           return !unknown(*word) && word->text.starts_with('+');
         });
}

// hostname with an operand, -F or -b sets the name.
bool hostname_read_only(Args args, int, bool extra) {
  if (args.empty()) return !extra;
  static const auto queries = std::to_array<std::string_view>({"-a",
                                                               "-A",
                                                               "-d",
                                                               "-f",
                                                               "-i",
                                                               "-I",
                                                               "-s",
                                                               "-y",
                                                               "-V",
                                                               "-h",
                                                               "--alias",
                                                               "--all-fqdns",
                                                               "--domain",
                                                               "--fqdn",
                                                               "--long",
                                                               "--ip-address",
                                                               "--all-ip-addresses",
                                                               "--short",
                                                               "--yp",
                                                               "--nis",
                                                               "--version",
                                                               "--help"});
  return args.size() == 1 && !extra && !unknown(args[0]) && one_of(args[0].text, queries);
}

// xxd writes its second operand.
bool xxd_read_only(Args args, int, bool extra) {
  static const OptionTable table{"cglosn", "", {}, {}};
  const auto operands = scan_options(args, table, extra);
  return operands && operands->size() <= 1 && all_known(*operands);
}

// rg --pre runs a program on every file.
bool rg_read_only(Args args, int, bool extra) {
  if (extra) return false;
  for (const ShellWord& word : args) {
    if (word.text == "--") return true;
    if (unknown(word) || word.text == "--pre" || word.text.starts_with("--pre=")) return false;
  }
  return true;
}

// export NAME, export NAME=value: the same rule as an assignment before a command.
bool export_read_only(Args args, int, bool extra) {
  if (extra) return false;
  for (const ShellWord& word : args) {
    const std::string& text = word.text;
    if (text == "-p" || text == "-n" || text == "--") continue;
    const std::string_view name = std::string_view(text).substr(0, text.find('='));
    if (name.empty() || name.find('$') != npos || name.find('`') != npos || word.globbed || word.braced)
      return false;
    if (!harmless_assignment(text)) return false;
  }
  return true;
}

// A name the shell assigns a value to (read, printf -v, for): the rule of harmless_assignment, and a plain
// name (bash evaluates a subscript such as "a[$(...)]", running what is in it).
bool harmless_variable(const ShellWord& word) {
  const std::string& name = word.text;
  if (unknown(word) || name.empty() || name.find('=') != npos) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '_';
                     }) &&
         harmless_assignment(name);
}

// test and [: bash's -v and -R evaluate their operand as a variable name (a subscript in it runs
// commands). An unknown word where a unary operator could stand might become one.
bool test_read_only(Args args, int, bool extra) {
  if (extra) return false;
  static const auto binary = std::to_array<std::string_view>(
      {"=", "!=", "==", "<", ">", "-eq", "-ne", "-lt", "-le", "-gt", "-ge", "-nt", "-ot", "-ef", "-a", "-o"});
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].text == "-v" || args[i].text == "-R") return false;
    const bool last = i + 1 == args.size() || (i + 2 == args.size() && args[i + 1].text == "]");
    if (unknown(args[i]) && !last && !one_of(args[i + 1].text, binary)) return false;
  }
  return true;
}

// printf -v NAME (bash) assigns the output to a variable.
bool printf_read_only(Args args, int, bool extra) {
  if (args.empty()) return !extra;
  if (unknown(args[0])) return false;
  const std::string& first = args[0].text;
  if (first == "-v") return args.size() > 1 && harmless_variable(args[1]);
  if (first.starts_with("-v")) {
    ShellWord name;
    name.text = first.substr(2);
    return harmless_variable(name);
  }
  return true;
}

// read assigns what it reads to the variables it names.
bool read_read_only(Args args, int, bool extra) {
  if (extra) return false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& text = args[i].text;
    if (text.size() > 1 && text[0] == '-' && !unknown(args[i])) {
      for (std::size_t k = 1; k < text.size(); ++k) {
        if (std::string_view("rse").find(text[k]) != npos) continue;
        if (std::string_view("adnNptui").find(text[k]) == npos) return false;
        std::string value = text.substr(k + 1);
        if (value.empty()) {
          if (i + 1 >= args.size()) return false;
          value = args[++i].text;
        }
        if (text[k] == 'a') {
          ShellWord name;
          name.text = value;
          if (!harmless_variable(name)) return false;
        }
        break;
      }
      continue;
    }
    if (!harmless_variable(args[i])) return false;
  }
  return true;
}

// --- sed --------------------------------------------------------------------------------------------------

bool sed_read_only(Args args, int, bool extra) {
  if (extra) return false;
  static const Names longs = {
      "quiet",    "silent",      "debug",      "expression",      "file",  "follow-symlinks",
      "in-place", "line-length", "null-data",  "zero-terminated", "posix", "regexp-extended",
      "separate", "sandbox",     "unbuffered", "binary",          "help",  "version"};
  std::vector<std::string> scripts;
  bool script_from_operand = true;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& word = args[i];
    const std::string& text = word.text;
    if (options_ended || text.size() < 2 || text[0] != '-') {
      if (script_from_operand) {
        if (unknown(word)) return false;
        scripts.push_back(text);
        script_from_operand = false;
      } else if (!options_ended && unknown(word)) {
        return false;  // a file name or an option, which could be -i
      }
      continue;
    }
    if (unknown(word)) return false;
    if (text == "--") {
      options_ended = true;
      continue;
    }
    if (text[1] == '-') {
      const auto [name, has_value] = long_option(text);
      std::vector<std::string_view> matches;
      for (std::string_view option : longs) {
        if (option == name) {
          matches = {option};
          break;
        }
        if (option.starts_with(name)) matches.push_back(option);
      }
      if (matches.size() != 1 || name.empty()) return false;
      const std::string_view option = matches.front();
      if (option == "in-place" || option == "file") return false;
      if (option == "expression" || option == "line-length") {
        std::string value;
        if (has_value) {
          value = text.substr(text.find('=') + 1);
        } else if (i + 1 < args.size() && !unknown(args[i + 1])) {
          value = args[++i].text;
        } else {
          return false;
        }
        if (option == "expression") {
          scripts.push_back(std::move(value));
          script_from_operand = false;
        }
      }
      continue;
    }
    for (std::size_t k = 1; k < text.size(); ++k) {
      const char c = text[k];
      if (std::string_view("nrEsuzb").find(c) != npos) continue;
      if (c != 'e' && c != 'l') return false;  // -i edits in place, -f reads a script file
      std::string value = text.substr(k + 1);
      if (value.empty()) {
        if (i + 1 >= args.size() || unknown(args[i + 1])) return false;
        value = args[++i].text;
      }
      if (c == 'e') {
        scripts.push_back(std::move(value));
        script_from_operand = false;
      }
      break;
    }
  }
  if (scripts.empty()) return false;
  return std::all_of(scripts.begin(), scripts.end(),
                     [](const std::string& script) { return sed_script_read_only(script); });
}

// --- awk --------------------------------------------------------------------------------------------------

bool awk_read_only(Args args, int, bool extra) {
  if (extra) return false;
  std::optional<std::string> program;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const ShellWord& word = args[i];
    const std::string& text = word.text;
    if (unknown(word) && text.starts_with('-')) return false;
    if (text == "--") {
      ++i;
      break;
    }
    if (text.size() < 2 || text[0] != '-') break;
    if (text == "-F" || text == "-v" || text == "--field-separator" || text == "--assign") {
      ++i;  // the separator or the assignment
    } else if (text.starts_with("-F") || text.starts_with("-v") || text.starts_with("--field-separator=") ||
               text.starts_with("--assign=")) {
      // attached
    } else if (text == "-e" || text == "--source") {
      if (i + 1 >= args.size() || unknown(args[i + 1])) return false;
      program = program.value_or("") + args[++i].text + "\n";
    } else if (!one_of(std::string_view(text), std::to_array<std::string_view>(
                                                   {"--posix", "--sandbox", "--traditional", "--re-interval",
                                                    "--characters-as-bytes", "--non-decimal-data"}))) {
      return false;  // -f/-i/-l/-E read program code from files, -d/-o/-p write files, -W is mawk's
    }
  }
  if (!program) {
    if (i >= args.size() || unknown(args[i])) return false;
    program = args[i].text;
  }
  return awk_program_read_only(*program);
}

// --- find -------------------------------------------------------------------------------------------------

bool find_read_only(Args args, int depth, bool extra) {
  if (extra) return false;
  static const auto writers = std::to_array<std::string_view>(
      {"-delete", "-fprint", "-fprint0", "-fprintf", "-fls", "-ok", "-okdir"});
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& word = args[i];
    if (unknown(word) || one_of(word.text, writers)) return false;  // an unknown word could be -delete
    if (word.text == "-exec" || word.text == "-execdir") {
      std::size_t stop = i + 1;
      while (stop < args.size() && args[stop].text != ";" && args[stop].text != "+")
        ++stop;
      if (stop >= args.size() || stop == i + 1) return false;
      // The paths find puts in place of "{}" begin with a starting point, never with "-".
      if (!invocation_read_only(args.subspan(i + 1, stop - i - 1), depth + 1, false)) return false;
      i = stop;
    }
  }
  return true;
}

// --- git --------------------------------------------------------------------------------------------------

// Whether `args` (after the subcommand) hold only words from `allowed` (options) and, when `operands` is
// false, no operand.
bool only_options(Args args, const Names& allowed, bool operands) {
  for (const ShellWord& word : args) {
    const std::string& text = word.text;
    if (unknown(word)) return false;
    if (text.starts_with('-')) {
      const std::string_view name = std::string_view(text).substr(0, text.find('='));
      if (!one_of(name, allowed)) return false;
    } else if (!operands) {
      return false;
    }
  }
  return true;
}

bool has_word(Args args, const Names& words) {
  return std::any_of(args.begin(), args.end(), [&](const ShellWord& word) {
    return one_of(std::string_view(word.text).substr(0, word.text.find('=')), words);
  });
}

// A long option of git (which accepts abbreviations) that writes a file or runs a program.
bool git_refused_option(std::string_view text) {
  if (!text.starts_with("--") || text.size() < 3) return false;
  const std::string_view name = long_option(text).first;
  for (std::string_view refused : {"output", "ext-diff", "open-files-in-pager", "exec"}) {
    if (name.size() >= 2 && (refused.starts_with(name) || name.starts_with(refused))) return true;
  }
  return false;
}

bool git_subcommand_read_only(std::string_view command, Args args) {
  // Everything before "--" is an option or a revision; an unknown word could be an option.
  for (const ShellWord& word : args) {
    if (word.text == "--") break;
    if (unknown(word) || git_refused_option(word.text)) return false;
  }
  static const auto readers = std::to_array<std::string_view>(
      {"status",        "log",          "show",       "diff",       "whatchanged",  "shortlog",
       "blame",         "annotate",     "rev-list",   "rev-parse",  "ls-files",     "ls-tree",
       "cat-file",      "describe",     "name-rev",   "merge-base", "for-each-ref", "show-ref",
       "count-objects", "check-ignore", "diff-tree",  "diff-index", "diff-files",   "version",
       "show-branch",   "cherry",       "range-diff", "grep"});
  if (command == "grep") {
    for (const ShellWord& word : args) {
      if (word.text == "--") break;
      if (word.text.starts_with("-O")) return false;  // opens the matches in a program
    }
  }
  if (one_of(command, readers)) return true;
  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0].text);
  const Args rest = args.empty() ? args : args.subspan(1);
  if (command == "branch") {
    static const Names listing = {
        "-a",        "--all",      "-r",       "--remotes",      "-v",     "-vv",
        "--verbose", "-l",         "--list",   "--show-current", "--sort", "--format",
        "--color",   "--no-color", "--column", "--no-column",    "-i",     "--ignore-case",
        "--abbrev",  "--no-abbrev"};
    return only_options(args, listing, has_word(args, {"-l", "--list"}));
  }
  if (command == "tag") {
    static const Names listing = {"-l",          "--list",  "-n",           "--sort",
                                  "--format",    "--color", "--no-color",   "--column",
                                  "--no-column", "-i",      "--ignore-case"};
    return only_options(args, listing, has_word(args, {"-l", "--list"}));
  }
  if (command == "remote") {
    if (args.empty()) return true;
    if (first == "-v" || first == "--verbose") return rest.empty();
    return first == "get-url" && only_options(rest, {"--push", "--all"}, true);
  }
  if (command == "config") {
    static const Names reading = {"--get", "--get-all", "--get-regexp", "--get-urlmatch", "-l", "--list"};
    static const Names modifiers = {"--global",  "--system",      "--local",      "--worktree",  "--file",
                                    "-f",        "--show-origin", "--show-scope", "--name-only", "-z",
                                    "--null",    "--type",        "--bool",       "--int",       "--path",
                                    "--default", "--includes",    "--no-includes"};
    Names allowed = reading;
    allowed.insert(allowed.end(), modifiers.begin(), modifiers.end());
    if (first == "get" || first == "list") return only_options(rest, allowed, true);
    if (has_word(args, reading)) return only_options(args, allowed, true);
    // "git config NAME" reads one value; a second operand would set it.
    std::size_t operands = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].text == "--file" || args[i].text == "-f" || args[i].text == "--type" ||
          args[i].text == "--default") {
        ++i;
      } else if (!args[i].text.starts_with('-')) {
        ++operands;
      }
    }
    return operands == 1 && only_options(args, allowed, true);
  }
  if (command == "reflog") return args.empty() || first == "show" || first == "exists";
  if (command == "stash") return first == "list" || first == "show";
  if (command == "worktree") return first == "list";
  return false;
}

bool git_read_only(Args args, int, bool extra) {
  if (extra) return false;
  static const Names flags = {"--no-pager",
                              "-P",
                              "--bare",
                              "--no-replace-objects",
                              "--literal-pathspecs",
                              "--glob-pathspecs",
                              "--noglob-pathspecs",
                              "--icase-pathspecs",
                              "--no-optional-locks",
                              "--version",
                              "--html-path",
                              "--man-path",
                              "--info-path"};
  // --git-dir may name any folder as the repository, whose settings then name programs to run.
  static const Names with_argument = {"-C", "--work-tree", "--namespace"};
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& text = args[i].text;
    if (!text.starts_with('-')) break;
    if (unknown(args[i])) return false;
    const std::string_view name = std::string_view(text).substr(0, text.find('='));
    if (one_of(name, with_argument)) {
      if (text.find('=') == npos) ++i;
    } else if (!one_of(std::string_view(text), flags)) {
      return false;  // -c and --config-env set any setting (a pager, a diff program, a hook)
    }
  }
  if (i >= args.size()) return true;
  if (unknown(args[i])) return false;
  // Aliases are not known here: any other word may be one, and run anything.
  return git_subcommand_read_only(args[i].text, args.subspan(i + 1));
}

// --- Programs that run other programs ----------------------------------------------------------------

struct RunnerOptions {
  std::string_view flags;          // short options without argument
  std::string_view with_argument;  // short options with an argument
  Names long_flags;                // long options without argument ("--x=value" also accepted when optional)
  Names long_with_argument;
  Names long_optional;  // long options whose argument is only ever attached with "="
};

// Where the command that a runner runs begins in `args` (args.size() when it names none), or nothing when
// an option is not one the runner is known to take, or a word before the command is unknown.
std::optional<std::size_t> runner_command(Args args, const RunnerOptions& options) {
  std::size_t i = 0;
  while (i < args.size()) {
    const ShellWord& word = args[i];
    const std::string& text = word.text;
    if (unknown(word)) return std::nullopt;
    if (text == "--") return i + 1;
    if (text.size() < 2 || text[0] != '-') return i;
    if (text[1] == '-') {
      const auto [name, has_value] = long_option(text);
      if (one_of(name, options.long_optional) || (!has_value && one_of(name, options.long_flags))) {
        ++i;
      } else if (one_of(name, options.long_with_argument)) {
        i += has_value ? 1 : 2;
      } else {
        return std::nullopt;
      }
      continue;
    }
    bool argument_follows = false;
    for (std::size_t k = 1; k < text.size(); ++k) {
      if (options.flags.find(text[k]) != npos) continue;
      if (options.with_argument.find(text[k]) == npos) return std::nullopt;
      argument_follows = k + 1 == text.size();
      break;
    }
    i += argument_follows ? 2 : 1;
  }
  return i;
}

// The runner's command, read as a command of its own; no command at all only prints or waits.
bool runs_read_only(Args args, const RunnerOptions& options, int depth, bool extra) {
  const auto command = runner_command(args, options);
  if (!command) return false;
  if (*command >= args.size()) return !extra;  // the added words would name the command
  return invocation_read_only(args.subspan(*command), depth + 1, extra);
}

bool nice_read_only(Args args, int depth, bool extra) {
  return runs_read_only(args, {"0123456789", "n", {}, {"adjustment"}, {}}, depth, extra);
}

bool nohup_read_only(Args args, int depth, bool extra) {
  return runs_read_only(args, {}, depth, extra);
}

bool setsid_read_only(Args args, int depth, bool extra) {
  return runs_read_only(args, {"cfw", "", {"ctty", "fork", "wait"}, {}, {}}, depth, extra);
}

bool stdbuf_read_only(Args args, int depth, bool extra) {
  return runs_read_only(args, {"", "ioe", {}, {"input", "output", "error"}, {}}, depth, extra);
}

// ionice -p, -P and -u change other processes.
bool ionice_read_only(Args args, int depth, bool extra) {
  return runs_read_only(args, {"t", "cn", {"ignore"}, {"class", "classdata"}, {}}, depth, extra);
}

// time -o and -a write their report to a file.
bool time_read_only(Args args, int depth, bool extra) {
  return runs_read_only(args, {"pvq", "f", {"portability", "verbose", "quiet"}, {"format"}, {}}, depth,
                        extra);
}

bool exec_read_only(Args args, int depth, bool extra) {
  return runs_read_only(args, {"cl", "a", {}, {}, {}}, depth, extra);
}

// timeout runs the command after its duration.
bool timeout_read_only(Args args, int depth, bool extra) {
  const auto duration = runner_command(
      args, {"v", "sk", {"preserve-status", "foreground", "verbose"}, {"signal", "kill-after"}, {}});
  if (!duration) return false;
  if (*duration >= args.size()) return !extra;
  if (unknown(args[*duration])) return false;
  const Args command = args.subspan(*duration + 1);
  return command.empty() ? !extra : invocation_read_only(command, depth + 1, extra);
}

// command -v and -V only say what a name is.
bool command_read_only(Args args, int depth, bool extra) {
  for (const ShellWord& word : args) {
    if (!word.text.starts_with('-') || word.text == "--" || unknown(word)) break;
    if (word.text.find_first_of("vV") != npos) return true;
  }
  return runs_read_only(args, {"p", "", {}, {}, {}}, depth, extra);
}

bool builtin_read_only(Args args, int depth, bool extra) {
  return args.empty() ? !extra : invocation_read_only(args, depth + 1, extra);
}

bool busybox_read_only(Args args, int depth, bool extra) {
  if (args.empty()) return !extra;
  if (args[0].text.starts_with("--")) {
    return args.size() == 1 && !extra &&
           one_of(args[0].text, std::to_array<std::string_view>({"--list", "--list-full", "--help"}));
  }
  return invocation_read_only(args, depth + 1, extra);
}

// xargs adds words from its input to the command: they are unseen arguments.
bool xargs_read_only(Args args, int depth, bool extra) {
  const RunnerOptions options{
      "0rtxpeil0123456789",
      "adEILnPs",
      {"null", "no-run-if-empty", "verbose", "exit", "interactive", "open-tty", "show-limits"},
      {"arg-file", "delimiter", "max-args", "max-procs", "max-chars", "process-slot-var"},
      {"eof", "replace", "max-lines"}};
  const auto command = runner_command(args, options);
  if (!command) return false;
  if (*command >= args.size()) return true;  // echo
  return invocation_read_only(args.subspan(*command), depth + 1, /*extra=*/true) && !extra;
}

// env NAME=value ... COMMAND: the assignments follow the rule of the shell's; -S splits a text into words.
bool env_read_only(Args args, int depth, bool extra) {
  if (depth > kMaxNesting) return false;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& word = args[i];
    const std::string& text = word.text;
    if (unknown(word)) return false;
    std::optional<std::string> split;  // the text of -S
    if (options && text == "--") {
      options = false;
      continue;
    }
    if (options && text == "-") continue;  // like -i
    if (options && text.size() > 1 && text[0] == '-') {
      if (text[1] == '-') {
        const auto [name, has_value] = long_option(text);
        if (one_of(name, std::to_array<std::string_view>({"ignore-environment", "null", "debug",
                                                          "list-signal-handling", "block-signal",
                                                          "default-signal", "ignore-signal"}))) {
          continue;
        }
        if (name != "unset" && name != "chdir" && name != "split-string") return false;
        std::string value;
        if (has_value) {
          value = text.substr(text.find('=') + 1);
        } else if (i + 1 < args.size() && !unknown(args[i + 1])) {
          value = args[++i].text;
        } else {
          return false;
        }
        if (name == "split-string") split = std::move(value);
      } else {
        for (std::size_t k = 1; k < text.size(); ++k) {
          const char c = text[k];
          if (c == 'i' || c == '0' || c == 'v') continue;
          if (c != 'u' && c != 'C' && c != 'S') return false;
          std::string value = text.substr(k + 1);
          if (value.empty()) {
            if (i + 1 >= args.size() || unknown(args[i + 1])) return false;
            value = args[++i].text;
          }
          if (c == 'S') split = std::move(value);
          break;
        }
      }
      if (split) {
        // The words of the text, then the rest: read again as env's arguments.
        const ShellParse parse = parse_shell_commands(*split);
        if (parse.incomplete || parse.too_deep || !parse.redirections.empty() || parse.commands.size() > 1)
          return false;
        std::vector<ShellWord> joined;
        if (!parse.commands.empty()) joined = parse.commands.front().words;
        joined.insert(joined.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        return env_read_only(joined, depth + 1, extra);
      }
      continue;
    }
    if (text.find('=') != npos) {
      if (!harmless_assignment(text)) return false;
      continue;
    }
    return invocation_read_only(args.subspan(i), depth + 1, extra);
  }
  return !extra;  // prints the environment
}

// eval runs its words joined into one command line.
bool eval_read_only(Args args, int depth, bool extra) {
  if (extra) return false;
  std::string line;
  for (const ShellWord& word : args) {
    if (word.expanded) return false;
    line += word.text;
    line += ' ';
  }
  return line_read_only(line, depth + 1);
}

// sh -c LINE: the line is read like the command itself. A script file, or commands from the input (-s, or
// no operand), are not known.
bool shell_read_only(Args args, int depth, bool extra) {
  if (extra) return false;
  bool command_line = false;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& word = args[i];
    const std::string& text = word.text;
    if (unknown(word)) return false;
    if (options && (text == "--" || text == "-")) {
      options = false;
      continue;
    }
    if (options && text.size() > 1 && (text[0] == '-' || text[0] == '+')) {
      if (text.starts_with("--")) {
        if (!one_of(std::string_view(text),
                    std::to_array<std::string_view>({"--norc", "--noprofile", "--posix", "--login",
                                                     "--noediting", "--restricted", "--verbose"}))) {
          return false;  // --rcfile and --init-file run a file
        }
        continue;
      }
      for (std::size_t k = 1; k < text.size(); ++k) {
        const char c = text[k];
        if (c == 'c') {
          command_line = true;
        } else if (c == 'o' || c == 'O') {
          if (k + 1 == text.size()) ++i;  // an option's name follows
          break;
        } else if (std::string_view("aefhklmnpuvxBCEHPTir").find(c) == npos) {
          return false;  // -s reads the commands from the input
        }
      }
      continue;
    }
    return command_line && line_read_only(text, depth + 1);
  }
  return false;
}

using Checker = bool (*)(Args args, int depth, bool extra);

struct Program {
  std::string_view name;
  Checker check;
};

constexpr auto kPrograms = std::to_array<Program>({
    {"sort", sort_read_only},       {"uniq", uniq_read_only},         {"shuf", shuf_read_only},
    {"tee", tee_read_only},         {"tree", tree_read_only},         {"file", file_read_only},
    {"date", date_read_only},       {"hostname", hostname_read_only}, {"xxd", xxd_read_only},
    {"rg", rg_read_only},           {"export", export_read_only},     {"test", test_read_only},
    {"[", test_read_only},          {"printf", printf_read_only},     {"read", read_read_only},
    {"sed", sed_read_only},         {"awk", awk_read_only},           {"gawk", awk_read_only},
    {"mawk", awk_read_only},        {"nawk", awk_read_only},          {"find", find_read_only},
    {"git", git_read_only},         {"env", env_read_only},           {"nice", nice_read_only},
    {"nohup", nohup_read_only},     {"setsid", setsid_read_only},     {"stdbuf", stdbuf_read_only},
    {"ionice", ionice_read_only},   {"time", time_read_only},         {"exec", exec_read_only},
    {"timeout", timeout_read_only}, {"command", command_read_only},   {"builtin", builtin_read_only},
    {"busybox", busybox_read_only}, {"xargs", xargs_read_only},       {"eval", eval_read_only},
    {"sh", shell_read_only},        {"dash", shell_read_only},        {"bash", shell_read_only},
});

// The command `call[0]` with its arguments; `extra`: unseen arguments are added when it runs.
bool invocation_read_only(Args call, int depth, bool extra) {
  if (depth > kMaxNesting || call.empty()) return false;
  const ShellWord& word = call.front();
  if (unknown(word)) return false;
  if (std::any_of(call.begin(), call.end(), [](const ShellWord& w) { return w.evaluates; })) return false;
  const auto name = program_name(word.text);
  if (!name) return false;
  const Args args = call.subspan(1);
  if (one_of(*name, kReaders)) return true;
  if (one_of(*name, kVersionQueries)) return !extra && args.size() == 1 && args[0].text == "--version";
  for (const Program& program : kPrograms) {
    if (program.name == *name) return program.check(args, depth, extra);
  }
  return false;
}

// Input, a here document or string, a duplicated or closed descriptor, or output thrown away.
bool harmless_redirection(const ShellRedirection& redirection) {
  const std::string& op = redirection.op;
  if (op == "<<" || op == "<<-") return true;  // the body's substitutions are read as commands
  if (!redirection.has_target) return false;
  const ShellWord& target = redirection.target;
  if (op == "<<<") return true;
  if (unknown(target)) return false;
  // Bash opens a network connection for these names (and looks the host up): no mere read.
  if (op == "<") return !target.text.starts_with("/dev/tcp/") && !target.text.starts_with("/dev/udp/");
  const std::string& file = target.text;
  if ((op == ">&" || op == "<&") &&
      (file == "-" || (!file.empty() &&
                       std::all_of(file.begin(), file.end(), [](char c) { return c >= '0' && c <= '9'; })))) {
    return true;
  }
  return (op == ">" || op == ">>" || op == ">|" || op == ">&" || op == "<>") &&
         (file == "/dev/null" || file == "/dev/stdout" || file == "/dev/stderr");
}

bool simple_command_read_only(const ShellCommand& command, int depth) {
  Args words(command.words);
  // A case pattern ("a)", or the header "case WORD in a)") runs nothing; more words before a ")" are none.
  if (command.pattern) return words.size() <= 1 || words.front().text == "case";
  while (!words.empty()) {
    const ShellWord& word = words.front();
    if (word.assignment) {
      if (!harmless_assignment(word.text)) return false;
    } else if (unknown(word) || !one_of(std::string_view(word.text), kReservedWords)) {
      break;
    }
    words = words.subspan(1);
  }
  if (words.empty()) return true;
  if (!unknown(words.front()) && one_of(std::string_view(words.front().text), kListWords)) {
    // "for NAME in ...": NAME is assigned like any variable.
    return words.front().text == "case" || (words.size() > 1 && harmless_variable(words[1]));
  }
  return invocation_read_only(words, depth, false);
}

bool line_read_only(std::string_view line, int depth) {
  if (depth > kMaxNesting) return false;
  const ShellParse parse = parse_shell_commands(line);
  if (parse.too_deep || parse.incomplete || parse.defines_function || parse.evaluates) return false;
  // "${NAME:=value}" assigns: exported under "set -a", LD_PRELOAD or PATH would change what runs.
  if (!std::all_of(parse.assigned.begin(), parse.assigned.end(),
                   [](const std::string& name) { return harmless_assignment(name); })) {
    return false;
  }
  for (const ShellRedirection& redirection : parse.redirections) {
    if (!harmless_redirection(redirection)) return false;
  }
  for (const ShellCommand& command : parse.commands) {
    if (!simple_command_read_only(command, depth)) return false;
  }
  return true;
}

}  // namespace

bool is_read_only_command(std::string_view command) {
  return line_read_only(command, 0);
}

}  // namespace kivo
