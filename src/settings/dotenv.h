// The optional ".env" file, read at start-up so that a developer can keep setting overrides next to the
// program. It supplies only kivo's own settings variables (the five kivo_ overrides of the setting
// defaults); they are kept for the settings to read and never put into the process environment, so no
// child process (the web engine, a shell command) inherits anything from the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace kivo {

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Parses the file's text. Blank lines and lines starting with "#" are skipped; every other line is
// `[export ]KEY=VALUE`, the key made of ASCII letters, digits, "_" and "." (not starting with a digit).
// VALUE is 'literal', "with \n \t \r \" \\ escapes", or bare (trimmed, ending at " #"). Any other line,
// or an unterminated quote, makes the whole file malformed: the error names its line.
Result<EnvEntries> parse_dotenv(std::string_view text);

// The first ".env" in `start` or one of its parent folders.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Finds ".env" from the working folder up and keeps its settings variables (those of
// kSettingsVariables), in place of what an earlier call kept; any other entry is ignored with one
// "[config]" line naming them (never their values). A missing, unreadable or malformed file keeps nothing.
void load_dotenv();

// The value ".env" gave the settings variable `name`, if it gave one.
std::optional<std::string> dotenv_setting(std::string_view name);

}  // namespace kivo
