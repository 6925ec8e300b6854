/*
 * Decides by a file lock which launch keeps running, and carries the others to it over a Unix
 * socket. acquire prepares the folder and then alternates between trying the lock and forward; the
 * one that gets the lock replaces the socket file and listens, and serve starts the thread that
 * answers. forward and serve_loop are the two ends of one exchange: NUL-ended fields up to the end
 * of the stream, then the acknowledgement. The lock is held from before the socket is made until
 * after it is removed, so its holder alone creates or deletes the socket file.
 */
#include "platform/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "util/time.h"

namespace kivo::platform {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr const char* kAcknowledgement = "ok";

// The default argument reads errno at the point of each call, so call this straight after the
// failed system call.
Error system_error(std::string_view what, int code = errno) {
  return make_error("{}: {}", what, std::strerror(code));
}

// Closes its descriptor on each early return; release() hands it on and leaves -1, so it is not
// closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The folder exists, is a real folder of this user, and only they can enter it.
Status prepare_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error("cannot create {}: {}", dir.string(), ec.message());
  struct stat info {};
  // lstat reports a link as the link itself, so a link to a folder fails the next check.
  if (::lstat(dir.c_str(), &info) != 0) return system_error(dir.string());
  if (!S_ISDIR(info.st_mode)) return make_error("{} is not a folder", dir.string());
  if (info.st_uid != ::geteuid()) return make_error("{} belongs to another user", dir.string());
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return system_error(dir.string());
  return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The ending NUL needs a place too, hence >=. With the 108 bytes Linux has here, a path of 107
  // bytes fits and one of 108 is refused.
  if (text.size() >= sizeof(address.sun_path)) return make_error("the socket path {} is too long", text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Never negative, because poll takes a negative timeout as endless. A passed deadline gives 0,
// which makes poll look once and return; the cap keeps the value within an int.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Reads until the peer shuts its side, at most `limit` bytes, before `deadline`.
Result<std::string> read_all(int fd, Clock::time_point deadline, std::size_t limit) {
  std::string data;
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    // The time left is worked out anew on each round, so a peer that sends byte by byte cannot
    // stretch the wait past the deadline.
    const int polled = ::poll(&ready, 1, remaining_ms(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return system_error("poll");
    if (polled == 0) return make_error("timed out");
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_error("recv");
    if (got == 0) return data;
    // Checked before appending, so data never grows beyond limit; exactly limit bytes are still
    // accepted.
    if (data.size() + static_cast<std::size_t>(got) > limit) return make_error("the request is too large");
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error; otherwise SIGPIPE would by default
    // end the process. send may take only part of the data, and the loop goes on with the rest.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return system_error("send");
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// The working folder, then each argument, each ended by a NUL byte (arguments can hold any other byte).
std::string encode(const LaunchRequest& launch) {
  std::string data = launch.cwd;
  data += '\0';
  for (const auto& arg : launch.args) {
    data += arg;
    data += '\0';
  }
  return data;
}

Result<LaunchRequest> decode(std::string_view data) {
  // A request cut off inside a field does not end in NUL and is refused here. The check also
  // guarantees that find below succeeds on each round, so end + 1 stays within the data.
  if (data.empty() || data.back() != '\0') return make_error("malformed launch request");
  LaunchRequest launch;
  bool first = true;
  while (!data.empty()) {
    const std::size_t end = data.find('\0');
    std::string field(data.substr(0, end));
    data.remove_prefix(end + 1);
    if (first) {
      launch.cwd = std::move(field);
      first = false;
    } else {
      launch.args.push_back(std::move(field));
    }
  }
  return launch;
}

// Hands `launch` to the instance listening at `socket`. Returns false when nothing listens there (yet, or
// any more).
Result<bool> forward(const std::filesystem::path& socket, const LaunchRequest& launch,
                     Clock::time_point deadline) {
  KIVO_TRY(const sockaddr_un address, socket_address(socket));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return system_error("socket");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // No socket file yet, or a file nobody listens on: the caller tries again. Other errors end
    // the attempt.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return false;
    return system_error("cannot reach the running instance");
  }
  // The other side reads until the end of the stream, so the sending half is shut right after
  // this. Without that it would run into its own deadline and drop the launch.
  KIVO_TRY_STATUS(write_all(fd.get(), encode(launch)));
  ::shutdown(fd.get(), SHUT_WR);
  auto answer = read_all(fd.get(), deadline, 64);
  if (!answer) return answer.error().wrap("the running instance did not answer");
  // A peer that closes without answering, as serve_loop does for a request it rejects, gives an
  // empty string and ends up here.
  if (*answer != kAcknowledgement) return make_error("the running instance refused the launch");
  return true;
}

// Asks the kernel who is at the other end, so nothing in the request itself is relied on. A failed
// query counts as another user.
bool same_user(int fd) {
#ifdef SO_PEERCRED
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

}  // namespace

// For the name "kivo" and user 1000 this is $XDG_RUNTIME_DIR/kivo, or /tmp/kivo-1000 when the
// variable is unset, empty or relative and /tmp is the temporary folder. The user id keeps users
// apart in a folder they share.
std::filesystem::path instance_dir(std::string_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / name;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / fmt::format("{}-{}", name, ::geteuid());
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& dir,
                                                                const LaunchRequest& launch,
                                                                std::chrono::milliseconds timeout) {
  KIVO_TRY_STATUS(prepare_dir(dir));
  const auto lock_path = dir / kLockName;
  const auto socket_path = dir / kSocketName;

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return system_error(lock_path.string());
  // Either the lock is free, or its holder takes the launch. Both are tried until the deadline: the holder
  // may still be setting up its socket, or just ending (and then the lock comes free).
  const auto deadline = Clock::now() + timeout;
  // The lock belongs to this open file and lasts until its descriptor is closed, also when the
  // process dies. The deadline is checked after an attempt, so a timeout of zero still tries once.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return system_error(lock_path.string());
    KIVO_TRY(const bool delivered, forward(socket_path, launch, deadline));
    if (delivered) return std::unique_ptr<SingleInstance>();
    if (Clock::now() >= deadline)
      return make_error("cannot reach the running instance at {}", socket_path.string());
    ::usleep(50'000);
  }

  // The lock is ours, so a socket file left there belongs to an instance that is gone.
  ::unlink(socket_path.c_str());
  // bind fails when the name already exists, which is why the old file had to go first.
  KIVO_TRY(const sockaddr_un address, socket_address(socket_path));
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return system_error("socket");
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return system_error(socket_path.string());
  // From here on later launches can connect and wait in the queue. They get their answer only from
  // serve(), so it has to start before their timeout runs out.
  if (::listen(listener.get(), 16) != 0) return system_error("listen");
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return system_error("pipe");
  // The instance takes over all four descriptors. On the failures above, the two Fd objects close
  // the lock and the listener instead.
  return std::unique_ptr<SingleInstance>(
      new SingleInstance(lock.release(), listener.release(), wake[0], wake[1], socket_path));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, int wake_read, int wake_write,
                               std::filesystem::path socket)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      socket_(std::move(socket)) {}

// The order matters: the thread ends before its descriptors are closed, and the socket file goes
// while the lock is still held. After the lock is free, a new instance may have put its own socket
// under that name.
SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)!::write(wake_write_, &stop, 1);
    // Waits for an on_launch that is still running. The instance must therefore not be destroyed
    // from inside on_launch, which would make the thread join itself.
    thread_.join();
  }
  ::unlink(socket_.c_str());
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
  ::close(lock_fd_);  // releases the lock
}

void SingleInstance::serve(std::function<void(LaunchRequest)> on_launch) {
  // The thread uses this object until the destructor joins it. A second call would assign over a
  // joinable std::thread, which ends the process.
  thread_ = std::thread([this, on_launch = std::move(on_launch)] { serve_loop(on_launch); });
}

void SingleInstance::serve_loop(const std::function<void(LaunchRequest)>& on_launch) {
  for (;;) {
    pollfd ready[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listener, so a stop wins over launches still waiting in the queue.
    if (ready[1].revents != 0) return;
    Fd peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0 || !same_user(peer.get())) continue;
    // Requests are handled one at a time, so a silent peer holds up the others for at most
    // kRequestReadTimeout.
    auto data = read_all(peer.get(), Clock::now() + kRequestReadTimeout, kMaxRequestBytes);
    if (!data) continue;
    auto launch = decode(*data);
    if (!launch) continue;
    (void)write_all(peer.get(), kAcknowledgement);
    on_launch(std::move(*launch));
  }
}

}  // namespace kivo::platform
