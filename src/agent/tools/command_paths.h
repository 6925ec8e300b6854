// The paths a shell command names, as far as reading it the way the shell does can resolve them: commands
// are kept away from kivo's own folders as the folder sandbox keeps the file tools away from them.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace kivo {

// The refusal of the folder sandbox ("path {} is outside the allowed roots") when `command`, run in `cwd`,
// names kivo's own configuration or data folder or something inside it: in any word of any command
// (sh -c lines and other quoted program texts included), a redirection, or a part of a word after "=",
// ":", "@" or ","; spelled with "~", $HOME, ${HOME}, the XDG variables, relative to the working folder (or
// to where a "cd" went), with "..", links, quotes, a pattern or a brace expansion that reaches it, or with
// the folder's own name as one of its names. Success for any other command.
Status refuse_own_folders_in_command(std::string_view command, const std::filesystem::path& cwd);

}  // namespace kivo
