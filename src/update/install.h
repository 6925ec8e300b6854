// Installing the offered update: a fresh check, the installer downloaded with progress messages, its
// minisign signature verified against the deployment's key, then the installer started and the program
// ended so that the installer can replace it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app.h"
#include "runtime/runtime.h"
#include "shell/ipc.h"
#include "util/error.h"

namespace kivo {

inline constexpr std::string_view kNoUpdateAvailable = "No update available.";
inline constexpr std::string_view kInvalidInstallerFormat = "invalid updater binary format";
inline constexpr std::string_view kInstallerFolderName = "installers";

// The folder installers are downloaded to and started from: "installers" in the user's cache folder, kept
// to the user alone (the temporary folder is often mounted without the right to run programs).
Result<std::filesystem::path> installer_folder();

// Where a download stops: the length its reply announced, else the configured maximum, lowered to the free
// space of the installer's folder when that is less.
struct DownloadLimit {
  enum class Reason { announced, maximum, free_space };
  std::uint64_t bytes = 0;
  Reason reason = Reason::maximum;
  bool operator==(const DownloadLimit&) const = default;
};
DownloadLimit download_limit(std::optional<std::uint64_t> announced, std::uint64_t maximum,
                             std::uint64_t free_space);

// The failure of a download that would pass `limit` (its partial file is removed); `folder` is where the
// installer was being written.
Error download_limit_error(const DownloadLimit& limit, const std::filesystem::path& folder);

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

// install_update: checks, downloads (messages on `channel`) into installer_folder() (or the configured
// folder), verifies and starts the installer, then ends the program with exit code 0 and never answers.
// A download that would pass its limit stops at once; an announced length beyond the folder's free space is
// refused before anything is written. An installer that cannot be started is reported with the reason and
// what the user can do (a folder that does not let programs run names its file system). Every failure
// before the installer starts is returned, with nothing started and the downloaded file removed.
Task<Status> install_update(App& app, std::shared_ptr<IpcChannel> channel);

}  // namespace kivo
