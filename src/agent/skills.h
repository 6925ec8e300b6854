// The skill library: four instruction texts built into the program, which the model loads by name to
// learn one kind of Office work with the tools it already has.
#pragma once

#include <optional>
#include <string_view>

namespace kivo {

// The whole text of the skill named exactly "docx", "docx-live", "xlsx" or "xlsx-live" (Markdown with
// CR LF line ends), or none for any other text; callers normalize the name first.
std::optional<std::string_view> skill_text(std::string_view name);

}  // namespace kivo
