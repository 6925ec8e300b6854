// What the agent's system prompt says about the machine it works on: the operating system's name and
// the section on path conventions and the shell that runs `run_shell` commands. Each platform has its
// own; the build uses the facts of the platform it runs on.
#pragma once

#include <string_view>

namespace kivo {

struct PromptFacts {
  std::string_view os_name;      // as in "running locally on the user's {} machine"
  std::string_view conventions;  // Markdown with CR LF line breaks, inserted into the prompt unchanged
};

// Windows: drive letters, case-insensitive names, reserved names, PowerShell.
const PromptFacts& windows_prompt_facts();

// Linux and other POSIX systems: one tree from "/", case-sensitive names, dot files, /bin/sh.
const PromptFacts& posix_prompt_facts();

// The facts of the platform this build runs on.
const PromptFacts& host_prompt_facts();

}  // namespace kivo
