// Launch at sign-in on a freedesktop desktop: an XDG autostart entry "<name>.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) that starts an executable with its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kivo {

struct AutostartEntry {
  std::string name;        // the application's name; also names the file
  std::string executable;  // absolute path
  std::vector<std::string> args;
};

std::string autostart_path(std::string_view name);
// The text of the desktop entry, its Exec line quoted by the desktop entry rules.
std::string autostart_entry_text(const AutostartEntry& entry);
// The entry of the running executable.
Result<AutostartEntry> running_executable_entry(std::string name, std::vector<std::string> args);

Status write_autostart(const AutostartEntry& entry);
// Removing an entry that does not exist succeeds.
Status remove_autostart(std::string_view name);
// Whether the entry exists and is not disabled (Hidden=true, X-GNOME-Autostart-enabled=false).
Result<bool> autostart_enabled(std::string_view name);

}  // namespace kivo
