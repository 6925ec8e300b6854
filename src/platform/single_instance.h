// One running instance per user: the first launch holds a lock and listens on a local socket in a
// private folder; a later launch hands its arguments and working folder to it there and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/error.h"

namespace kivo::platform {

// What a later launch hands to the running instance.
struct LaunchRequest {
  std::vector<std::string> args;  // program path first
  std::string cwd;
  bool operator==(const LaunchRequest&) const = default;
};

// How long a later launch waits for the running instance to take its request.
inline constexpr std::chrono::milliseconds kForwardTimeout{10000};
// How long the running instance waits for the rest of a request once a launch connected.
inline constexpr std::chrono::milliseconds kRequestReadTimeout{2000};
// The largest request taken.
inline constexpr std::size_t kMaxRequestBytes = 1 << 20;

// The instance folder `name` among the user's per-session files: $XDG_RUNTIME_DIR/<name> when that
// variable is an absolute path, else <temporary folder>/<name>-<user id>.
std::filesystem::path instance_dir(std::string_view name);

class SingleInstance {
 public:
  // Takes the instance lock in `dir` (created, or narrowed, to the owner alone). Returns the instance when
  // this is the first launch: its socket listens at once, and launches queue until serve(). Returns null
  // when another process holds the lock and took `launch`; fails when it did not within `timeout`, or
  // when `dir` cannot be used.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& dir,
                                                         const LaunchRequest& launch,
                                                         std::chrono::milliseconds timeout = kForwardTimeout);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Answers later launches on a thread of its own; `on_launch` runs there for each, after the launch was
  // told its request arrived. Requests of other users' processes are refused. Call once.
  void serve(std::function<void(LaunchRequest)> on_launch);

 private:
  SingleInstance(int lock_fd, int listen_fd, int wake_read, int wake_write, std::filesystem::path socket);
  void serve_loop(const std::function<void(LaunchRequest)>& on_launch);

  int lock_fd_;
  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::filesystem::path socket_;
  std::thread thread_;
};

}  // namespace kivo::platform
