#include "agent/tools/shell_words.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace kivo {
namespace {

// Substitutions nested deeper than this are not read: the caller treats the command as unknown.
constexpr int kMaxDepth = 32;

constexpr std::size_t npos = std::string_view::npos;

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

struct HereDocument {
  std::string delimiter;
  bool quoted = false;  // a quoted delimiter keeps the body as it is; otherwise the body is expanded
  bool strip_tabs = false;
};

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
        end_word();
        if (!current_.words.empty()) out_.defines_function = true;
        end_command(false);
        ++parens;
        ++pos;
      } else if (c == ')') {
        if (parens == 0 && nested) {
          end_command(false);
          finish_here_documents();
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
    finish_here_documents();
    if (nested) out_.incomplete = true;  // no ")" closed the substitution
    return pos;
  }

 private:
  void start_word() {
    if (in_word_) return;
    in_word_ = true;
    word_ = ShellWord{};
    unquoted_prefix_ = true;
    open_bracket_ = false;
    open_braces_ = 0;
    brace_list_ = false;
    quoted_ = false;
  }

  // What a finished word (or an expansion outside any) tells about the whole text.
  void note(const ShellWord& word) {
    out_.evaluates = out_.evaluates || word.evaluates;
    out_.assigned.insert(out_.assigned.end(), word.assigned.begin(), word.assigned.end());
  }

  void end_word() {
    if (!in_word_) return;
    in_word_ = false;
    note(word_);
    if (redirect_target_) {
      redirect_target_ = false;
      if (here_document_pending_) {
        here_documents_.push_back({word_.text, quoted_, here_strip_tabs_});
        here_document_pending_ = false;
        here_strip_tabs_ = false;
      }
      ShellRedirection& redirection = out_.redirections[redirection_index_];
      redirection.target = std::move(word_);
      redirection.has_target = true;
      return;
    }
    current_.words.push_back(std::move(word_));
  }

  void end_command(bool pattern) {
    end_word();
    redirect_target_ = false;
    here_document_pending_ = false;
    here_strip_tabs_ = false;
    if (!current_.words.empty() || pattern) {
      current_.pattern = pattern;
      out_.commands.push_back(std::move(current_));
    }
    current_ = ShellCommand{};
  }

  // A character of the word as written (not quoted): it may end the unquoted name of an assignment, or be
  // part of a pattern or a brace expansion.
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
    // "{" alone (a group) and "{}" are no brace expansion: only "{a,b}" and "{a..b}" are.
    if (c == '{') ++open_braces_;
    if (open_braces_ > 0 && (c == ',' || (c == '.' && !word_.text.empty() && word_.text.back() == '.'))) {
      brace_list_ = true;
    }
    if (c == '}' && open_braces_ > 0) {
      --open_braces_;
      if (brace_list_) word_.braced = true;
    }
    word_.text += c;
  }

  void add_quoted(char c) {
    if (!word_.assignment) unquoted_prefix_ = false;
    quoted_ = true;
    word_.text += c;
  }

  // A redirection operator ("<", ">", ">>", "<<", "<<-", "<<<", "<&", ">&", "<>", ">|"): a word of digits
  // right before it is its descriptor, and the next word its target, neither of them a word of the command.
  std::size_t read_redirection(std::size_t pos) {
    if (in_word_ && is_digits(word_.text) && !word_.expanded && !quoted_) in_word_ = false;
    end_word();
    const std::size_t start = pos;
    const char c = text_[pos++];
    bool here_document = false;
    if (pos < text_.size()) {
      const char next = text_[pos];
      if (c == '<' && next == '<') {
        ++pos;
        if (pos < text_.size() && text_[pos] == '<') {
          ++pos;  // a here string: its word is the input
        } else {
          here_document = true;
          if (pos < text_.size() && text_[pos] == '-') {
            here_strip_tabs_ = true;
            ++pos;
          }
        }
      } else if (next == '>' || next == '&' || (c == '<' && next == '>') || (c == '>' && next == '|')) {
        ++pos;
      }
    }
    ShellRedirection redirection;
    redirection.op = std::string(text_.substr(start, pos - start));
    out_.redirections.push_back(std::move(redirection));
    redirection_index_ = out_.redirections.size() - 1;
    redirect_target_ = true;
    here_document_pending_ = here_document;
    return pos;
  }

  // After a newline: the bodies of the here documents begun on the line before, up to their delimiters.
  // The body of one whose delimiter is unquoted is expanded: its substitutions are read as commands.
  std::size_t skip_here_documents(std::size_t pos) {
    for (const HereDocument& document : here_documents_) {
      bool found = false;
      bool line_start = true;
      while (pos < text_.size()) {
        if (line_start) {
          std::size_t end = text_.find('\n', pos);
          if (end == npos) end = text_.size();
          std::string_view line = text_.substr(pos, end - pos);
          if (document.strip_tabs) {
            while (!line.empty() && line.front() == '\t')
              line.remove_prefix(1);
          }
          if (line == document.delimiter) {
            pos = end < text_.size() ? end + 1 : end;
            found = true;
            break;
          }
          line_start = false;
        }
        const char c = text_[pos];
        if (c == '\n') {
          line_start = true;
          ++pos;
        } else if (document.quoted) {
          ++pos;
        } else if (c == '\\') {
          pos += 2;
        } else if (c == '$' || c == '`') {
          pos = read_in_scratch_word(pos);
        } else {
          ++pos;
        }
      }
      if (!found) out_.incomplete = true;
    }
    here_documents_.clear();
    return std::min(pos, text_.size());
  }

  // Here documents begun on the last line: their bodies never came.
  void finish_here_documents() {
    if (!here_documents_.empty()) out_.incomplete = true;
    here_documents_.clear();
  }

  // An expansion outside any word (in a here document's body): read for its commands only.
  std::size_t read_in_scratch_word(std::size_t pos) {
    ShellWord saved = std::move(word_);
    const bool saved_in_word = in_word_;
    word_ = ShellWord{};
    const std::size_t end = text_[pos] == '$' ? read_dollar(pos) : read_backquoted(pos + 1);
    note(word_);
    word_ = std::move(saved);
    in_word_ = saved_in_word;
    return end;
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
      if (end == npos) out_.incomplete = true;
      const std::size_t stop = end == npos ? text_.size() : end;
      unquoted_prefix_ = word_.assignment;
      quoted_ = true;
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
    quoted_ = true;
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
    out_.incomplete = true;
    return pos;
  }

  // "$" and what follows, kept in the word as written: "$(...)" and "$((...))" with the commands in them,
  // "${...}", "$[...]", "$name", "$1", "$@" and the like. Anything after a "$" counts as expanded, a lone
  // "$" too: it is never a plain name.
  std::size_t read_dollar(std::size_t pos) {
    word_.expanded = true;
    const std::size_t end = expansion_end(pos + 1);
    word_.text.append(text_.substr(pos, end - pos));
    return end;
  }

  // The end of the expansion whose "$" stands right before `pos`. Expansions nested in expansions count
  // toward the same depth as substitutions.
  std::size_t expansion_end(std::size_t pos) {
    if (depth_ + nesting_ >= kMaxDepth) {
      out_.too_deep = true;
      return text_.size();
    }
    ++nesting_;
    const std::size_t end = expansion_end_within(pos);
    --nesting_;
    return end;
  }

  std::size_t expansion_end_within(std::size_t pos) {
    if (pos >= text_.size()) return pos;
    const char c = text_[pos];
    if (c == '(') {
      if (pos + 1 < text_.size() && text_[pos + 1] == '(') {
        if (const std::size_t end = arithmetic_end(pos); end != npos) return end;
      }
      Reader inner(text_, out_, depth_ + nesting_ + 1);
      return inner.read(pos + 1, /*nested=*/true);
    }
    if (c == '[') {
      // bash's old "$[...]" arithmetic
      int brackets = 0;
      std::size_t end = pos;
      for (; end < text_.size(); ++end) {
        if (text_[end] == '[') ++brackets;
        if (text_[end] == ']' && --brackets == 0) break;
      }
      if (end >= text_.size()) {
        out_.incomplete = true;
        end = text_.size() - 1;
      }
      read_arithmetic(pos + 1, end);
      word_.evaluates = true;
      return end + 1;
    }
    if (c == '{') return braced_end(pos);
    if (is_name_start(c)) {
      while (pos < text_.size() && is_name_char(text_[pos]))
        ++pos;
      return pos;
    }
    if ((c >= '0' && c <= '9') || c == '@' || c == '*' || c == '#' || c == '?' || c == '-' || c == '$' ||
        c == '!') {
      return pos + 1;
    }
    return pos;
  }

  // "((" at `pos`: the end of an arithmetic expansion closed by "))", its body read; npos when the
  // parentheses close otherwise (a command substitution that begins with a subshell).
  std::size_t arithmetic_end(std::size_t pos) {
    int depth = 0;
    for (std::size_t i = pos + 2; i < text_.size(); ++i) {
      if (text_[i] == '(') {
        ++depth;
      } else if (text_[i] == ')') {
        if (depth > 0) {
          --depth;
          continue;
        }
        if (i + 1 >= text_.size() || text_[i + 1] != ')') return npos;
        read_arithmetic(pos + 2, i);
        return i + 2;
      }
    }
    return npos;
  }

  // The body of an arithmetic expansion, [begin, end): its substitutions are read as commands; a name or
  // an expansion in it is evaluated as arithmetic.
  void read_arithmetic(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end;) {
      const char c = text_[i];
      if (c == '$') {
        word_.evaluates = true;
        i = std::max(i + 1, expansion_end(i + 1));
      } else if (c == '`') {
        word_.evaluates = true;
        i = read_backquoted_commands(i + 1);
      } else {
        if (is_name_start(c) || c == '\'' || c == '"' || c == '\\') word_.evaluates = true;
        ++i;
      }
    }
  }

  // "${...}" at `pos`, up to its closing brace; substitutions inside it are read as commands. A substring
  // ("${s:1}"), a subscript ("${a[i]}") or an indirection ("${!x}") is evaluated as arithmetic by bash.
  std::size_t braced_end(std::size_t pos) {
    int braces = 0;
    const std::size_t start = pos;
    // "${name=value}" and "${name:=value}" assign the variable.
    std::size_t name_end = pos + 1;
    while (name_end < text_.size() && is_name_char(text_[name_end]))
      ++name_end;
    if (name_end > pos + 1 && name_end < text_.size() &&
        (text_[name_end] == '=' ||
         (text_[name_end] == ':' && name_end + 1 < text_.size() && text_[name_end + 1] == '='))) {
      word_.assigned.emplace_back(text_.substr(pos + 1, name_end - pos - 1));
    }
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (c == '{') {
        ++braces;
        ++pos;
      } else if (c == '}') {
        ++pos;
        if (--braces == 0) return pos;
      } else if (c == '\\' && pos + 1 < text_.size()) {
        pos += 2;
      } else if (c == '\'') {
        const std::size_t end = text_.find('\'', pos + 1);
        pos = end == npos ? text_.size() : end + 1;
      } else if (c == '$') {
        pos = std::max(pos + 1, expansion_end(pos + 1));
      } else if (c == '`') {
        pos = read_backquoted_commands(pos + 1);
      } else {
        if (braces == 1) {
          const char next = pos + 1 < text_.size() ? text_[pos + 1] : '\0';
          if (c == '[' || (c == '!' && pos == start + 1) ||
              (c == ':' && next != '-' && next != '=' && next != '?' && next != '+')) {
            word_.evaluates = true;
          }
        }
        ++pos;
      }
    }
    out_.incomplete = true;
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
    if (pos >= text_.size()) out_.incomplete = true;
    Reader reader(inner, out_, depth_ + nesting_ + 1);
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
  int open_braces_ = 0;          // unquoted "{" not closed yet in the word
  bool brace_list_ = false;      // an unquoted "," or ".." inside them
  bool quoted_ = false;          // the word holds a quoted part or an escaped character
  bool redirect_target_ = false;
  std::size_t redirection_index_ = 0;
  bool here_document_pending_ = false;
  bool here_strip_tabs_ = false;
  std::vector<HereDocument> here_documents_;
  int nesting_ = 0;  // expansions being read within one another
};

}  // namespace

ShellParse parse_shell_commands(std::string_view text) {
  ShellParse parse;
  Reader reader(text, parse, 0);
  (void)reader.read(0, /*nested=*/false);
  return parse;
}

}  // namespace kivo
