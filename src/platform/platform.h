// The platform seam: what the program asks of the operating system outside its own windows. `Platform`
// holds the operations that tests replace with a recording fake (starting programs and opening paths);
// the facts about the platform's shell are fixed for each build.
//
// Every operation blocks its thread: callers run it on the blocking pool.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kivo {

class Platform {
 public:
  virtual ~Platform() = default;

  // Starts the program `name` (looked up as the system looks up programs; the name is its whole argument
  // vector, so nothing in it is ever read as a command) and returns once it runs. Errors: "failed to run
  // Start-Process" when the launch itself cannot be carried out, "could not launch '{name}'" when the
  // program cannot be started; the system's reason is the cause.
  virtual Status start_process(std::string_view name) = 0;

  // Opens `path` with the program the desktop associates with it (a folder in the file manager), passing
  // the path as one argument. Errors: "failed to run Start-Process", "could not open '{path}'".
  virtual Status open_path(std::string_view path) = 0;
};

// The real operations of this host that need no display. Start-up may register another implementation
// as a managed state; this one is what remains when none is registered.
std::shared_ptr<Platform> host_platform();

// What the model is told about the shell that runs its commands.
struct ShellFacts {
  std::string_view name;          // as in "Run a {name} command"
  std::string_view bulk_example;  // one command moving a group of files with a glob
};

inline constexpr ShellFacts kPowerShellFacts{"PowerShell", "Move-Item *.jpg pics/"};
inline constexpr ShellFacts kPosixShellFacts{"POSIX shell (/bin/sh)", "mv *.jpg pics/"};

// The facts of the shell this build runs commands with.
const ShellFacts& host_shell_facts();

// The argument vector that runs `command` with this build's shell, taken as one argument
// (here /bin/sh -c <command>).
std::vector<std::string> host_shell_argv(std::string command);

}  // namespace kivo
