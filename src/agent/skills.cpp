/*
 * Looks up built-in skill texts by exact, case-sensitive name. The texts pass through with_crlf
 * once, at the first lookup, and are kept in a static table.
 */
#include "agent/skills.h"

#include <array>
#include <string>
#include <utility>

#include "agent/skills/skill_texts.h"
#include "util/text.h"

namespace kivo {
namespace {

struct Skill {
  std::string_view name;
  std::string text;
};

// Built once, on first use, and never changed afterwards.
const std::array<Skill, 4>& library() {
  static const std::array<Skill, 4> skills{{
      {"docx", with_crlf(skills::kDocx)},
      {"docx-live", with_crlf(skills::kDocxLive)},
      {"xlsx", with_crlf(skills::kXlsx)},
      {"xlsx-live", with_crlf(skills::kXlsxLive)},
  }};
  return skills;
}

}  // namespace

std::optional<std::string_view> skill_text(std::string_view name) {
  for (const Skill& skill : library()) {
    // The view points into the static table, so it stays valid after returning.
    if (skill.name == name) return std::string_view(skill.text);
  }
  return std::nullopt;
}

}  // namespace kivo
