// The words of a command line as the POSIX shell (/bin/sh) reads them: split into simple commands at its
// operators, each word after quote removal, with what the shell would still expand marked, and every
// redirection with its target. Used to judge what a command runs and touches; it is no full shell grammar
// and never runs or expands anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo {

struct ShellWord {
  std::string text;         // after quote removal; expansions stay as written ("$r", "${x}", "$(...)")
  bool expanded = false;    // holds a parameter, command or arithmetic expansion, quoted or not
  bool globbed = false;     // holds an unquoted "*", "?" or "[...]"
  bool braced = false;      // holds an unquoted "{a,b}" or "{a..b}", which bash expands into several words
  bool assignment = false;  // NAME=value, the name and "=" unquoted
  // Holds an expansion that bash evaluates as arithmetic with names in it ("$((x))", "${s:n}", "${a[i]}",
  // "${!x}", "$[...]"): a variable's value is then evaluated too, and can run commands.
  bool evaluates = false;
  // Variables that "${name=value}" or "${name:=value}" in it assign.
  std::vector<std::string> assigned;
};

struct ShellCommand {
  std::vector<ShellWord> words;  // redirections and their targets left out
  bool pattern = false;          // ended by an unmatched ")": a case pattern, not a command
};

struct ShellRedirection {
  std::string op;           // "<", ">", ">>", ">|", "<>", "<&", ">&", "<<", "<<-" or "<<<"
  ShellWord target;         // the word after it (for "<<" and "<<-", the here document's delimiter)
  bool has_target = false;  // false when the command ended right after the operator
};

struct ShellParse {
  // Every simple command, those inside substitutions and here documents included, in the order they end.
  std::vector<ShellCommand> commands;
  // Every redirection, those inside substitutions included.
  std::vector<ShellRedirection> redirections;
  bool too_deep = false;          // substitutions nested deeper than is worth reading
  bool incomplete = false;        // a quote, substitution or here document left open at the end of the text
  bool defines_function = false;  // "name() ...": a function, which may call itself (or a "(" misplaced)
  // Whether any word, redirection target or here document's body holds an expansion bash evaluates as
  // arithmetic (ShellWord::evaluates), and every variable one assigns (ShellWord::assigned).
  bool evaluates = false;
  std::vector<std::string> assigned;
};

// Splits `text` at ";", "&", "|", newlines and parentheses; reads quotes, backslashes, comments, here
// documents (the substitutions in the body of one whose delimiter is unquoted) and the substitutions
// "$(...)", "$((...))", "`...`" and "${...}".
ShellParse parse_shell_commands(std::string_view text);

}  // namespace kivo
