#include "platform/posix_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/atomic_file.h"

extern char** environ;

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  // Both ends close on exec: a process started meanwhile by another thread inherits neither.
  Status open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error(os_error_text(errno));
    read = fds[0];
    write = fds[1];
    return {};
  }
};

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A C argument vector pointing into `argv`.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& arg : argv)
    out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads what is available on `fd`, keeping at most `keep` bytes in `out`; closes `fd` at the end of the
// stream or on a read error.
void drain(int& fd, std::string& out, std::size_t keep) {
  std::array<char, 65536> buffer;
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  if (got < 0) {
    if (errno != EINTR && errno != EAGAIN) close_fd(fd);
    return;
  }
  if (got == 0) {
    close_fd(fd);
    return;
  }
  const std::size_t room = keep > out.size() ? keep - out.size() : 0;
  out.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
}

int poll_timeout_ms(Clock::duration wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero()));
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(ms.count(), 60'000));
}

// --- the detached launch: only async-signal-safe calls between fork and exec ---

// One report from the launch's helper processes: a tag and a number.
struct Report {
  char tag;  // 'E': exec failed (errno); 'F': fork failed (errno); 'X': exited (exit code)
  int value;
};

void send_report(int fd, char tag, int value) {
  const Report report{tag, value};
  (void)!::write(fd, &report, sizeof report);
}

void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
    sigaction(sig, &action, nullptr);
}

void redirect_to_null(int target, int flags) {
  const int null_fd = ::open("/dev/null", flags);
  if (null_fd < 0) return;
  if (null_fd != target) {
    ::dup2(null_fd, target);
    ::close(null_fd);
  }
}

void sleep_ms(long ms) {
  struct timespec pause {
    0, ms * 1'000'000L
  };
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

long monotonic_ms() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000L + now.tv_nsec / 1'000'000L;
}

// The first child: leaves this process's session, starts the program as its own child and exits, so the
// program is adopted by the system and never becomes a zombie of ours. With a wait, it first watches the
// program for up to `wait_ms` and reports its exit code when it ended by then.
[[noreturn]] void launch_child(const char* path, char* const* argv, int report_fd, long wait_ms) {
  reset_signals();
  ::setsid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    send_report(report_fd, 'F', errno);
    ::_exit(0);
  }
  if (pid == 0) {
    redirect_to_null(STDIN_FILENO, O_RDONLY);
    redirect_to_null(STDOUT_FILENO, O_WRONLY);
    // Nothing of ours but the three standard streams reaches the program (the report pipe closes on exec).
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(path, argv, environ);
    send_report(report_fd, 'E', errno);
    ::_exit(127);
  }
  if (wait_ms > 0) {
    const long deadline = monotonic_ms() + wait_ms;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        send_report(report_fd, 'X', exit_code_of(status));
        break;
      }
      if (done < 0 && errno != EINTR) break;
      if (monotonic_ms() >= deadline) break;
      sleep_ms(20);
    }
  }
  ::_exit(0);
}

}  // namespace

Result<CapturedRun> run_captured(const std::vector<std::string>& argv, const fs::path& cwd,
                                 const CaptureLimits& limits) {
  Pipe out_pipe;
  Pipe err_pipe;
  KIVO_TRY_STATUS(out_pipe.open());
  KIVO_TRY_STATUS(err_pipe.open());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigmask(&attributes, &no_mask);

  std::vector<char*> args = c_argv(argv);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(out_pipe.write);
  close_fd(err_pipe.write);
  if (spawned != 0) return Error(os_error_text(spawned));

  CapturedRun run;
  const Clock::time_point start = Clock::now();
  bool exited = false;
  int status = 0;
  Clock::time_point drain_deadline;
  for (;;) {
    if (!exited) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        exited = true;
        drain_deadline = Clock::now() + limits.output_grace;
      } else if (done < 0 && errno != EINTR) {
        const int error = errno;
        (void)::kill(-pid, SIGKILL);
        return Error(os_error_text(error));
      }
    }
    if (exited && out_pipe.read < 0 && err_pipe.read < 0) break;

    const Clock::time_point now = Clock::now();
    if (!exited && now - start > limits.time_limit) {
      // Everything the command started in its group ends with it; the output is of no use any more.
      (void)::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      run.timed_out = true;
      return run;
    }
    if (exited && now >= drain_deadline) break;

    Clock::duration wait = limits.poll_interval;
    if (exited)
      wait = std::min(wait, drain_deadline - now);
    else
      wait = std::min(wait, start + limits.time_limit - now + std::chrono::milliseconds(1));
    std::array<pollfd, 2> fds{{{out_pipe.read, POLLIN, 0}, {err_pipe.read, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(wait));
    if (ready <= 0) continue;  // a time-out, or EINTR: look at the process again
    if (fds[0].revents != 0) drain(out_pipe.read, run.out, limits.keep_bytes);
    if (fds[1].revents != 0) drain(err_pipe.read, run.err, limits.keep_bytes);
  }
  run.exit_code = exit_code_of(status);
  return run;
}

Result<fs::path> find_program(std::string_view name) {
  if (name.empty()) return Error(os_error_text(ENOENT));
  if (name.find('/') != std::string_view::npos) return fs::path(name);
  const char* path_env = std::getenv("PATH");
  const std::string_view search = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = std::min(search.find(':', begin), search.size());
    const std::string_view folder = search.substr(begin, end - begin);
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / fs::path(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (end >= search.size()) break;
    begin = end + 1;
  }
  return Error(os_error_text(error));
}

Result<LaunchOutcome> launch_detached(const std::vector<std::string>& argv, Clock::duration wait_for_exit) {
  if (argv.empty()) return LaunchOutcome{LaunchOutcome::State::not_started, 0, Error(os_error_text(ENOENT))};
  auto program = find_program(argv.front());
  if (!program) return LaunchOutcome{LaunchOutcome::State::not_started, 0, std::move(program).error()};

  const std::string path = program->string();
  std::vector<char*> args = c_argv(argv);
  const long wait_ms =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(wait_for_exit).count());
  Pipe reports;
  KIVO_TRY_STATUS(reports.open());

  const pid_t child = ::fork();
  if (child < 0) return Error(os_error_text(errno));
  if (child == 0) launch_child(path.c_str(), args.data(), reports.write, wait_ms);
  close_fd(reports.write);

  // The pipe reaches its end once the first child has exited and the program has been executed (its copy
  // closes on exec) or has failed to be.
  std::string bytes;
  std::array<char, 64> buffer;
  for (;;) {
    const ssize_t got = ::read(reports.read, buffer.data(), buffer.size());
    if (got > 0) {
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }

  LaunchOutcome outcome;
  for (std::size_t at = 0; at + sizeof(Report) <= bytes.size(); at += sizeof(Report)) {
    Report report{};
    std::memcpy(&report, bytes.data() + at, sizeof report);
    if (report.tag == 'F') return Error(os_error_text(report.value));
    if (report.tag == 'E')
      return LaunchOutcome{LaunchOutcome::State::not_started, 0, Error(os_error_text(report.value))};
    if (report.tag == 'X') outcome = LaunchOutcome{LaunchOutcome::State::exited, report.value, Error()};
  }
  return outcome;
}

}  // namespace kivo::platform
