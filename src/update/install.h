// Installing the offered update: a fresh check, the installer downloaded with progress messages, its
// minisign signature verified against the deployment's key, then the installer started and the program
// ended so that the installer can replace it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "runtime/runtime.h"
#include "shell/ipc.h"
#include "util/error.h"

namespace kivo {

inline constexpr std::string_view kNoUpdateAvailable = "No update available.";
inline constexpr std::string_view kInvalidInstallerFormat = "invalid updater binary format";

// A message on the installation channel: {"type": "progress", "downloaded", "total"} for every piece of
// the download as it arrives, and {"type": "finished"} after the last.
OrderedJson install_progress_message(std::uint64_t downloaded, std::optional<std::uint64_t> total);
OrderedJson install_finished_message();

// The download length a Content-Length value announces: visible ASCII, an unsigned decimal number with an
// optional leading "+", within 64 bits; none otherwise.
std::optional<std::uint64_t> announced_length(std::string_view value);

// The argument vector that starts the installer at `path`: to run without questions, start the program
// again with `args` when done, and know it is an update.
std::vector<std::string> installer_command(const std::string& path, const std::vector<std::string>& args);

// install_update: checks, downloads (messages on `channel`), verifies and starts the installer, then ends
// the program with exit code 0 and never answers. Every failure before the installer starts is returned,
// with nothing started and the downloaded file removed.
Task<Status> install_update(App& app, std::shared_ptr<IpcChannel> channel);

}  // namespace kivo
