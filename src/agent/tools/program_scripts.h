// The programs that sed and awk are given on their command line: whether one only reads and prints.
#pragma once

#include <string_view>

namespace kivo {

// True when a sed script only prints: every command is one that edits the text it prints (s without the
// "w" and "e" flags, y, d, p, a, i, c, r, branches, ...), none that writes a file ("w", "W") or runs a
// command ("e"). Anything it cannot read is false.
bool sed_script_read_only(std::string_view script);

// True when an awk program only reads and prints to its output: no system(), no pipe to or from a command
// ("|", "|&"), no output redirection in print or printf (">", ">>"), no network special file, no gawk
// directive ("@include", "@load") or indirect call.
bool awk_program_read_only(std::string_view program);

}  // namespace kivo
