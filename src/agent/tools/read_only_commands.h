// The shell commands that may run without asking the user: those known to only read.
#pragma once

#include <string_view>

namespace kivo {

// True when every command that `command` runs, read as /bin/sh reads it (through pipes, lists, subshells,
// substitutions, here documents, sh -c, eval and the runners such as env, xargs, nice, timeout and find
// -exec), is a known program used in a way that only reads or prints, and nothing in it writes a file (a
// redirection may only go to /dev/null or duplicate a descriptor). Anything the reader cannot be sure of
// makes it false: a command word made by an expansion, a program named by a path it does not know, a word
// that could turn into an option that writes, an unclosed quote.
bool is_read_only_command(std::string_view command);

}  // namespace kivo
