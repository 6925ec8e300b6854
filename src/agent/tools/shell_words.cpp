#include "agent/tools/shell_words.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace kivo {
namespace {

// Substitutions nested deeper than this are not read: the caller treats the command as unknown.
constexpr int kMaxDepth = 32;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

class Reader {
 public:
  Reader(std::string_view text, ShellParse& out, int depth) : text_(text), out_(out), depth_(depth) {}

  // Reads simple commands from `pos`. Inside "$(...)" (`nested`), stops after the ")" that closes it and
  // returns the position after it; otherwise reads to the end.
  std::size_t read(std::size_t pos, bool nested) {
    if (depth_ > kMaxDepth) {
      out_.too_deep = true;
      return text_.size();
    }
    int parens = 0;
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (is_blank(c)) {
        end_word();
        ++pos;
      } else if (c == '\n') {
        end_command(false);
        pos = skip_here_documents(pos + 1);
      } else if (c == '#' && !in_word_) {
        while (pos < text_.size() && text_[pos] != '\n')
          ++pos;
      } else if (c == ';' || c == '&' || c == '|') {
        end_command(false);
        ++pos;
      } else if (c == '(') {
        end_command(false);
        ++parens;
        ++pos;
      } else if (c == ')') {
        if (parens == 0 && nested) {
          end_command(false);
          return pos + 1;
        }
        end_command(parens == 0);
        if (parens > 0) --parens;
        ++pos;
      } else if (c == '<' || c == '>') {
        pos = read_redirection(pos);
      } else {
        pos = read_word_part(pos);
      }
    }
    end_command(false);
    return pos;
  }

 private:
  void start_word() {
    if (in_word_) return;
    in_word_ = true;
    word_ = ShellWord{};
    unquoted_prefix_ = true;
    open_bracket_ = false;
  }

  void end_word() {
    if (!in_word_) return;
    in_word_ = false;
    if (redirect_target_) {
      redirect_target_ = false;
      if (here_document_pending_) {
        here_delimiters_.push_back(std::move(word_.text));
        here_document_pending_ = false;
      }
      return;
    }
    current_.words.push_back(std::move(word_));
  }

  void end_command(bool pattern) {
    end_word();
    redirect_target_ = false;
    here_document_pending_ = false;
    if (!current_.words.empty() || pattern) {
      current_.pattern = pattern;
      out_.commands.push_back(std::move(current_));
    }
    current_ = ShellCommand{};
  }

  // A character of the word as written (not quoted): it may end the unquoted name of an assignment.
  void add_plain(char c) {
    if (unquoted_prefix_ && c == '=' && !word_.assignment && !word_.text.empty() &&
        is_name_start(word_.text.front())) {
      bool name = true;
      for (char n : word_.text)
        name = name && is_name_char(n);
      word_.assignment = name;
    }
    // "[" alone (the test command) is no pattern: only "[...]" is.
    if (c == '*' || c == '?' || (c == ']' && open_bracket_)) word_.globbed = true;
    if (c == '[') open_bracket_ = true;
    word_.text += c;
  }

  void add_quoted(char c) {
    if (!word_.assignment) unquoted_prefix_ = false;
    word_.text += c;
  }

  // A redirection operator ("<", ">", ">>", "<<", "<<-", "<&", ">&", "<>", ">|"): a word of digits right
  // before it is its descriptor, and the next word its target, neither of them a word of the command.
  std::size_t read_redirection(std::size_t pos) {
    if (in_word_ && is_digits(word_.text) && !word_.expanded) in_word_ = false;
    end_word();
    const char c = text_[pos++];
    bool here_document = false;
    if (pos < text_.size()) {
      const char next = text_[pos];
      if (c == '<' && next == '<') {
        here_document = true;
        ++pos;
        if (pos < text_.size() && text_[pos] == '-') {
          here_strip_tabs_ = true;
          ++pos;
        }
      } else if (next == '>' || next == '&' || (c == '<' && next == '>') || (c == '>' && next == '|')) {
        ++pos;
      }
    }
    redirect_target_ = true;
    here_document_pending_ = here_document;
    return pos;
  }

  // After a newline: the bodies of the here documents begun on the line before, up to their delimiters.
  std::size_t skip_here_documents(std::size_t pos) {
    for (const std::string& delimiter : here_delimiters_) {
      while (pos < text_.size()) {
        std::size_t end = text_.find('\n', pos);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view line = text_.substr(pos, end - pos);
        if (here_strip_tabs_) {
          while (!line.empty() && line.front() == '\t')
            line.remove_prefix(1);
        }
        pos = end < text_.size() ? end + 1 : end;
        if (line == delimiter) break;
      }
    }
    here_delimiters_.clear();
    here_strip_tabs_ = false;
    return pos;
  }

  // One piece of a word: a quoted part, an escaped character, an expansion, or a plain character.
  std::size_t read_word_part(std::size_t pos) {
    start_word();
    const char c = text_[pos];
    if (c == '\\') {
      if (pos + 1 >= text_.size()) return pos + 1;
      if (text_[pos + 1] == '\n') return pos + 2;  // a line continued
      add_quoted(text_[pos + 1]);
      return pos + 2;
    }
    if (c == '\'') {
      const std::size_t end = text_.find('\'', pos + 1);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      unquoted_prefix_ = word_.assignment;
      word_.text.append(text_.substr(pos + 1, stop - pos - 1));
      return stop == text_.size() ? stop : stop + 1;
    }
    if (c == '"') return read_double_quoted(pos + 1);
    if (c == '$') return read_dollar(pos);
    if (c == '`') return read_backquoted(pos + 1);
    add_plain(c);
    return pos + 1;
  }

  std::size_t read_double_quoted(std::size_t pos) {
    if (!word_.assignment) unquoted_prefix_ = false;
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (c == '"') return pos + 1;
      if (c == '\\' && pos + 1 < text_.size()) {
        const char next = text_[pos + 1];
        if (next == '\n') {
          pos += 2;
        } else if (next == '$' || next == '`' || next == '"' || next == '\\') {
          word_.text += next;
          pos += 2;
        } else {
          word_.text += c;
          ++pos;
        }
      } else if (c == '$') {
        pos = read_dollar(pos);
      } else if (c == '`') {
        pos = read_backquoted(pos + 1);
      } else {
        word_.text += c;
        ++pos;
      }
    }
    return pos;
  }

  // "$" and what follows: "$(...)" and "$((...))" read as commands, "${...}", "$name", "$1", "$@" and the
  // like. Anything after a "$" counts as expanded, a lone "$" too: it is never a plain name.
  std::size_t read_dollar(std::size_t pos) {
    word_.expanded = true;
    word_.text += '$';
    ++pos;
    if (pos >= text_.size()) return pos;
    const char c = text_[pos];
    if (c == '(') {
      Reader inner(text_, out_, depth_ + 1);
      const std::size_t end = inner.read(pos + 1, /*nested=*/true);
      word_.text.append(text_.substr(pos, end - pos));
      return end;
    }
    if (c == '{') return read_braced(pos);
    if (is_name_start(c)) {
      const std::size_t start = pos;
      while (pos < text_.size() && is_name_char(text_[pos]))
        ++pos;
      word_.text.append(text_.substr(start, pos - start));
      return pos;
    }
    if ((c >= '0' && c <= '9') || c == '@' || c == '*' || c == '#' || c == '?' || c == '-' || c == '$' ||
        c == '!') {
      word_.text += c;
      return pos + 1;
    }
    return pos;
  }

  // "${...}" up to its closing brace; substitutions inside it are read as commands.
  std::size_t read_braced(std::size_t pos) {
    int braces = 0;
    const std::size_t start = pos;
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (c == '{') {
        ++braces;
        ++pos;
      } else if (c == '}') {
        ++pos;
        if (--braces == 0) break;
      } else if (c == '\\' && pos + 1 < text_.size()) {
        pos += 2;
      } else if (c == '\'') {
        const std::size_t end = text_.find('\'', pos + 1);
        pos = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (c == '$' && pos + 1 < text_.size() && text_[pos + 1] == '(') {
        Reader inner(text_, out_, depth_ + 1);
        pos = inner.read(pos + 2, /*nested=*/true);
      } else if (c == '`') {
        pos = read_backquoted_commands(pos + 1);
      } else {
        ++pos;
      }
    }
    word_.text.append(text_.substr(start, pos - start));
    return pos;
  }

  // "`...`": the text up to the closing backquote, with "\`", "\\" and "\$" unescaped, read as commands.
  std::size_t read_backquoted(std::size_t pos) {
    word_.expanded = true;
    const std::size_t end = read_backquoted_commands(pos);
    word_.text += '`';
    word_.text.append(text_.substr(pos, end - pos));
    return end;
  }

  std::size_t read_backquoted_commands(std::size_t pos) {
    std::string inner;
    while (pos < text_.size() && text_[pos] != '`') {
      if (text_[pos] == '\\' && pos + 1 < text_.size() &&
          (text_[pos + 1] == '`' || text_[pos + 1] == '\\' || text_[pos + 1] == '$')) {
        inner += text_[pos + 1];
        pos += 2;
      } else {
        inner += text_[pos++];
      }
    }
    Reader reader(inner, out_, depth_ + 1);
    (void)reader.read(0, /*nested=*/false);
    return pos < text_.size() ? pos + 1 : pos;
  }

  std::string_view text_;
  ShellParse& out_;
  const int depth_;
  ShellCommand current_;
  ShellWord word_;
  bool in_word_ = false;
  bool unquoted_prefix_ = true;  // nothing quoted yet before a possible assignment's "="
  bool open_bracket_ = false;    // an unquoted "[" was seen in the word
  bool redirect_target_ = false;
  bool here_document_pending_ = false;
  bool here_strip_tabs_ = false;
  std::vector<std::string> here_delimiters_;
};

}  // namespace

ShellParse parse_shell_commands(std::string_view text) {
  ShellParse parse;
  Reader reader(text, parse, 0);
  (void)reader.read(0, /*nested=*/false);
  return parse;
}

}  // namespace kivo
