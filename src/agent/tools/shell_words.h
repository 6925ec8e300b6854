// The words of a command line as the POSIX shell (/bin/sh) reads them: split into simple commands at its
// operators, each word after quote removal, with what the shell would still expand marked. Used to judge
// what a command runs; it is no full shell grammar and never runs or expands anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo {

struct ShellWord {
  std::string text;         // after quote removal; expansions stay as written ("$r", "${x}", "$(...)")
  bool expanded = false;    // holds a parameter, command or arithmetic expansion, quoted or not
  bool globbed = false;     // holds an unquoted "*", "?" or "[...]"
  bool assignment = false;  // NAME=value, the name and "=" unquoted
};

struct ShellCommand {
  std::vector<ShellWord> words;  // redirections and their targets left out
  bool pattern = false;          // ended by an unmatched ")": a case pattern, not a command
};

struct ShellParse {
  // Every simple command, those inside substitutions included, in the order they end.
  std::vector<ShellCommand> commands;
  bool too_deep = false;  // substitutions nested deeper than is worth reading
};

// Splits `text` at ";", "&", "|", newlines and parentheses; reads quotes, backslashes, comments, here
// documents and the substitutions "$(...)", "`...`" and "${...}".
ShellParse parse_shell_commands(std::string_view text);

}  // namespace kivo
