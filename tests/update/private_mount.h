// A file system of the test's choosing (a tmpfs without the right to run programs, or a very small one)
// mounted at a folder in a mount namespace of its own, without touching the machine's mounts: a child
// process makes the namespace and the mount and holds them while the object lives, and the test reaches the
// folder through /proc/<child>/root. Needs a kernel that grants private mount namespaces (root, or a
// capable container); when it refuses, `refusal()` says why and the test skips.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace kivo::testing {

class PrivateMount {
 public:
  // A tmpfs with `flags` (MS_NOEXEC ...) and `options` ("size=64k") mounted at `folder`, which exists.
  PrivateMount(const std::filesystem::path& folder, unsigned long flags, const std::string& options) {
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
      refusal_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    const std::string target = folder.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child of a process with threads: nothing but system calls from here on.
      ::close(ready[0]);
      ::close(hold[1]);
      int report[2] = {0, 0};  // the step that failed (1 namespace, 2 private mounts, 3 mount) and errno
      if (::unshare(CLONE_NEWNS) != 0) {
        report[0] = 1;
      } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        report[0] = 2;
      } else if (::mount("kivo-test", target.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        report[0] = 3;
      }
      if (report[0] != 0) report[1] = errno;
      (void)!::write(ready[1], report, sizeof report);
      char byte = 0;
      (void)!::read(hold[0], &byte, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    int report[2] = {1, 0};
    const bool heard = pid_ > 0 && ::read(ready[0], report, sizeof report) == sizeof report;
    ::close(ready[0]);
    if (pid_ < 0) {
      refusal_ = std::string("fork: ") + std::strerror(errno);
    } else if (!heard || report[0] != 0) {
      static const char* const steps[] = {"", "a private mount namespace", "private mounts", "a tmpfs"};
      refusal_ = std::string("the system refused ") + steps[heard ? report[0] : 1] + ": " +
                 std::strerror(heard ? report[1] : EIO);
    } else {
      path_ = std::filesystem::path("/proc") / std::to_string(pid_) / "root" / folder.relative_path();
    }
  }
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;
  ~PrivateMount() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) {
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // The mounted folder as this process reaches it; empty when the system refused.
  const std::filesystem::path& path() const { return path_; }
  const std::string& refusal() const { return refusal_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::filesystem::path path_;
  std::string refusal_;
};

}  // namespace kivo::testing
