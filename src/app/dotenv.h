// The optional ".env" file: KEY=VALUE lines put into the process environment at start-up, before
// anything reads it, so that a developer can keep setting overrides next to the program.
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

// Finds ".env" from the working folder up and sets each of its variables that is not set yet. A
// missing, unreadable or malformed file changes nothing.
void load_dotenv();

}  // namespace kivo
