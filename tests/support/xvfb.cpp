/*
 * Runs an Xvfb process as a child and learns its display number through a pipe. start() forks, the
 * child becomes the server, and the parent reads the pipe until a whole line has come. Only then
 * is an Xvfb object made, which owns the process and ends it in its destructor.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kivo::testing {

Result<std::unique_ptr<Xvfb>> Xvfb::start(const std::string& screen) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return make_error("pipe: {}", std::strerror(errno));
  // The writing end goes to the server as descriptor 3, where it writes the display number it chose. The
  // server ends with the thread that starts it (also when the test is killed).
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return make_error("cannot start Xvfb: {}", std::strerror(errno));
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, no signal would ever come, so the child checks
    // for that itself.
    if (getppid() != parent) _exit(127);
    dup2(fds[1], 3);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this copy closed, a server that exits early shows as end of file below instead of a wait
  // for the full 20 seconds.
  close(fds[1]);

  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd poll_fd{fds[0], POLLIN, 0};
    // Waits in steps of 200 ms so that the deadline is looked at again.
    if (poll(&poll_fd, 1, 200) <= 0) continue;
    char buffer[32];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  const auto end = number.find('\n');
  if (end == std::string::npos || end == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return make_error("Xvfb did not report its display");
  }
  // A report of "7" and a line feed becomes the display ":7".
  return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number.substr(0, end)));
}

Xvfb::~Xvfb() {
  kill(pid_, SIGTERM);
  // Collects the ended child so that it does not stay a zombie.
  waitpid(pid_, nullptr, 0);
}

}  // namespace kivo::testing
