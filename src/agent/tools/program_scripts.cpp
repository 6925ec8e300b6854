#include "agent/tools/program_scripts.h"

#include <string>

namespace kivo {
namespace {

constexpr std::size_t npos = std::string_view::npos;

class SedScript {
 public:
  explicit SedScript(std::string_view text) : text_(text) {}

  // True when the script only prints: no "w" or "W" command, no "s///w" or "s///e", no "e".
  bool read_only() {
    for (;;) {
      skip_any(" \t\n;");
      if (at_end()) return true;
      if (!address()) return false;
      skip_any(" \t");
      if (!address_range()) return false;
      skip_any(" \t");
      while (!at_end() && peek() == '!') {
        ++pos_;
        skip_any(" \t");
      }
      if (at_end() || !command()) return false;
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_any(std::string_view chars) {
    while (!at_end() && chars.find(peek()) != npos)
      ++pos_;
  }
  void skip_digits() {
    while (!at_end() && peek() >= '0' && peek() <= '9')
      ++pos_;
  }
  void skip_line() {
    while (!at_end() && peek() != '\n')
      ++pos_;
  }

  // Text up to the unescaped `delimiter` (consumed); false when it never comes.
  bool delimited(char delimiter) {
    while (!at_end()) {
      const char c = text_[pos_++];
      if (c == '\\') {
        if (at_end()) return false;
        ++pos_;
      } else if (c == delimiter) {
        return true;
      } else if (c == '\n') {
        return false;
      }
    }
    return false;
  }

  bool regex_address() {
    if (peek() == '\\') {
      ++pos_;
      if (at_end() || peek() == '\n' || peek() == '\\') return false;
    }
    const char delimiter = text_[pos_++];
    if (!delimited(delimiter)) return false;
    skip_any("IM");
    return true;
  }

  // An optional address: a line number ("5", "0~4"), "$" or a regular expression.
  bool address() {
    if (at_end()) return true;
    const char c = peek();
    if (c >= '0' && c <= '9') {
      skip_digits();
      if (!at_end() && peek() == '~') {
        ++pos_;
        skip_digits();
      }
      return true;
    }
    if (c == '$') {
      ++pos_;
      return true;
    }
    if (c == '/' || c == '\\') return regex_address();
    return true;
  }

  // ",address", ",+N" or ",~N" after the first address.
  bool address_range() {
    if (at_end() || peek() != ',') return true;
    ++pos_;
    skip_any(" \t");
    if (at_end()) return false;
    if (peek() == '+' || peek() == '~') {
      ++pos_;
      skip_digits();
      return true;
    }
    return address();
  }

  // After a command: blanks, then the end, ";", "}", a newline or a comment.
  bool command_end() {
    skip_any(" \t");
    return at_end() || peek() == ';' || peek() == '}' || peek() == '\n' || peek() == '#';
  }

  bool substitute() {
    if (at_end() || peek() == '\n' || peek() == '\\') return false;
    const char delimiter = text_[pos_++];
    if (!delimited(delimiter) || !delimited(delimiter)) return false;
    // Flags: "w FILE" writes, "e" runs the pattern space as a command.
    while (!at_end() && std::string_view("gpiImM0123456789").find(peek()) != npos)
      ++pos_;
    return command_end();
  }

  bool transliterate() {
    if (at_end() || peek() == '\n' || peek() == '\\') return false;
    const char delimiter = text_[pos_++];
    return delimited(delimiter) && delimited(delimiter) && command_end();
  }

  bool command() {
    const char c = text_[pos_++];
    switch (c) {
      case '{':
      case '}':
        return true;
      case '#':
      case ':':
      case 'b':
      case 't':
      case 'T':
      case 'v':
        // a comment, a label or a branch to one: up to the end of the line or command
        while (!at_end() && peek() != '\n' && peek() != ';')
          ++pos_;
        return true;
      case 'a':
      case 'i':
      case 'c':
        // text to print: the rest of the line, and the lines continued with a backslash
        for (;;) {
          const std::size_t start = pos_;
          skip_line();
          const bool continued = pos_ > start && text_[pos_ - 1] == '\\';
          if (!continued || at_end()) return true;
          ++pos_;
        }
      case 'r':
      case 'R':
        skip_line();  // a file to read into the output
        return true;
      case 'q':
      case 'Q':
      case 'l':
      case 'L':
        skip_any(" \t");
        skip_digits();
        return command_end();
      case '=':
      case 'd':
      case 'D':
      case 'g':
      case 'G':
      case 'h':
      case 'H':
      case 'n':
      case 'N':
      case 'p':
      case 'P':
      case 'x':
      case 'z':
      case 'F':
        return command_end();
      case 's':
        return substitute();
      case 'y':
        return transliterate();
      default:
        return false;  // "w", "W", "e" and anything unknown
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool sed_script_read_only(std::string_view script) {
  return SedScript(script).read_only();
}

bool awk_program_read_only(std::string_view program) {
  bool operand_before = false;  // whether a "/" here divides (or starts a regular expression)
  bool in_print = false;
  int depth = 0;
  int print_depth = 0;
  for (std::size_t i = 0; i < program.size();) {
    const char c = program[i];
    if (c == '"') {
      const std::size_t start = ++i;
      while (i < program.size() && program[i] != '"') {
        if (program[i] == '\\') ++i;
        ++i;
      }
      if (i >= program.size()) return false;
      if (program.substr(start, i - start).find("/inet") != npos) return false;
      ++i;
      operand_before = true;
    } else if (c == '/' && !operand_before) {
      bool bracket = false;
      for (++i; i < program.size(); ++i) {
        if (program[i] == '\\') {
          ++i;
        } else if (program[i] == '[') {
          bracket = true;
        } else if (program[i] == ']') {
          bracket = false;
        } else if (program[i] == '/' && !bracket) {
          break;
        } else if (program[i] == '\n') {
          return false;
        }
      }
      if (i >= program.size()) return false;
      ++i;
      operand_before = true;
    } else if (c == '#') {
      while (i < program.size() && program[i] != '\n')
        ++i;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      const std::size_t start = i;
      while (i < program.size() &&
             ((program[i] >= 'a' && program[i] <= 'z') || (program[i] >= 'A' && program[i] <= 'Z') ||
              (program[i] >= '0' && program[i] <= '9') || program[i] == '_')) {
        ++i;
      }
      const std::string_view name = program.substr(start, i - start);
      if (name == "system") return false;
      if (name == "print" || name == "printf") {
        in_print = true;
        print_depth = depth;
      }
      operand_before = true;
    } else if ((c >= '0' && c <= '9') || c == '.') {
      ++i;
      operand_before = true;
    } else if (c == ' ' || c == '\t' || c == '\\') {
      ++i;  // blanks change nothing about what a "/" means
    } else {
      ++i;
      bool operand = false;  // after a closing bracket or an increment a "/" divides
      switch (c) {
        case '|':
          if (i >= program.size() || program[i] != '|') return false;
          ++i;
          break;
        case '@':
          return false;
        case '>':
          if (in_print && depth == print_depth && (i >= program.size() || program[i] != '=')) return false;
          break;
        case '(':
        case '[':
          ++depth;
          break;
        case ')':
        case ']':
          --depth;
          operand = true;
          break;
        case '+':
        case '-':
          if (i < program.size() && program[i] == c) {
            ++i;
            operand = true;
          }
          break;
        case ';':
        case '{':
        case '}':
        case '\n':
          in_print = false;
          break;
        default:
          break;
      }
      operand_before = operand;
    }
  }
  return true;
}

}  // namespace kivo
