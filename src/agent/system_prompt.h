// The system message every new agent run starts with: who the assistant is, its tools and how to use
// them, the user's machine and folders, the local date, time and region, where to save files, the skills
// it can load, who the user is and what it remembers about them. A request from Word or Excel adds a
// section about the open document.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/prompt_facts.h"
#include "settings/config.h"
#include "util/time.h"

namespace kivo {

struct SystemPromptInputs {
  std::vector<std::filesystem::path> allowed_roots;
  std::filesystem::path output_dir;
  std::filesystem::path scratchpad_dir;
  std::filesystem::path backups_dir;
  UserProfile profile;
  std::vector<std::string> memories;  // the remembered facts, in the backend's order
};

// The prompt for this machine (host_prompt_facts), the local clock now and detect_locale().
std::string build_system_prompt(const SystemPromptInputs& inputs);

// The same from given platform facts, clock reading and locale line.
std::string build_system_prompt(const SystemPromptInputs& inputs, const PromptFacts& facts,
                                const LocalDateTime& now, const std::optional<std::string>& locale);

// "- Today is Friday, 7 March 2025 and the local time is 09:05 (UTC+05:30).\n"
std::string date_line(const LocalDateTime& now);

// The section appended for a request from the open document of "word" or "excel" (exact, case-sensitive);
// none for any other value.
std::optional<std::string_view> office_context_section(std::string_view office_app);

}  // namespace kivo
