// Places where a new file makes code run (at login, when a command is typed, when git reads a repository)
// or where credentials are kept: the file tools ask before they create files there, even inside the
// allowed folders.
#pragma once

#include <filesystem>

namespace kivo {

// True when the resolved path `path` is one of those places, lies inside one or holds one: the autostart,
// systemd and environment.d folders, shell and X start-up files, ~/.ssh, ~/.gnupg, the keyrings, git's
// settings and credentials, desktop launchers, ~/.local/bin, ~/bin and every folder of PATH, /etc, the
// crontabs, and a repository's .git/config and .git/hooks. Each place is resolved like the path (links
// followed), so a place reached through a link is found.
bool in_sensitive_place(const std::filesystem::path& path);

}  // namespace kivo
