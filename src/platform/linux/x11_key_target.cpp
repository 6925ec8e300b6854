#include "platform/linux/x11_key_target.h"

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kivo::x11 {
namespace {

// Pings carry this in the high half of their stamp, so that a window manager that reads the answers on the
// root window too never takes one for the answer to its own ping.
constexpr std::uint32_t kStampTag = 0x6b690000;

// The deepest window under the pointer.
::Window window_under_pointer(Display* d, ::Window root) {
  ::Window at = root;
  for (;;) {
    ::Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, at, &root_return, &child, &root_x, &root_y, &x, &y, &mask) || child == None)
      return at;
    at = child;
  }
}

::Window parent_of(Display* d, ::Window window) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, window, &root, &parent, &children, &count)) return 0;
  if (children != nullptr) XFree(children);
  return parent;
}

// The local process of the client that created `window`, by the X-Resource extension.
std::optional<pid_t> client_pid(Display* d, ::Window window) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XResQueryExtension(d, &event_base, &error_base) || !XResQueryVersion(d, &major, &minor) ||
      (major < 1 || (major == 1 && minor < 2))) {
    return std::nullopt;
  }
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(d, 1, &spec, &count, &ids) != Success) return std::nullopt;
  std::optional<pid_t> pid;
  for (long i = 0; i < count; ++i) {
    const pid_t found = XResGetClientPid(&ids[i]);
    if (found > 0) pid = found;
  }
  XResClientIdsDestroy(count, ids);
  // Our own threads never all sleep while one of them types; a process of another PID namespace is not
  // ours to watch.
  if (pid && (*pid == getpid() || !std::filesystem::exists("/proc/" + std::to_string(*pid))))
    return std::nullopt;
  return pid;
}

// Whether every thread of the process sleeps, and the CPU time its threads have used so far.
struct ThreadsSample {
  bool present = false;
  bool asleep = true;
  std::uint64_t runtime = 0;
};

ThreadsSample sample_threads(pid_t pid) {
  ThreadsSample sample;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    sample.present = true;
    const char state = line[close + 2];
    if (state != 'S' && state != 'I') sample.asleep = false;
    std::ifstream schedstat(task.path() / "schedstat");
    std::uint64_t runtime = 0;
    if (schedstat >> runtime) {
      sample.runtime += runtime;
    } else {
      // Without scheduler statistics: user and system time in clock ticks (fields 14 and 15).
      std::istringstream fields(line.substr(close + 2));
      std::string field;
      std::uint64_t utime = 0, stime = 0;
      for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
      }
      sample.runtime += (utime + stime) * 10'000'000;
    }
  }
  return sample;
}

}  // namespace

KeyTarget KeyTarget::find(Connection& x) {
  KeyTarget target(x);
  Display* d = x.display();
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot) focus = window_under_pointer(d, x.root());
  if (focus == None || focus == x.root()) return target;
  target.pid_ = client_pid(d, focus);
  // The client's top-level window is the first one up from the focus that names its protocols.
  target.protocols_atom_ = x.atom("WM_PROTOCOLS");
  target.ping_atom_ = x.atom("_NET_WM_PING");
  const Atom ping = target.ping_atom_;
  for (::Window window = focus; window != 0 && window != x.root(); window = parent_of(d, window)) {
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(d, window, &protocols, &count)) continue;
    for (int i = 0; i < count; ++i) {
      if (protocols[i] == ping) target.ping_window_ = window;
    }
    XFree(protocols);
    break;
  }
  (void)x.take_error();  // a window that went away meanwhile leaves nothing to prove
  return target;
}

KeyTarget::Handled KeyTarget::wait_until_handled(Clock::duration at_most) {
  if (x_.lost()) return Handled::not_answering;
  // Two round trips: the server has written out every event of the first one's batch by the second.
  XSync(x_.display(), False);
  XSync(x_.display(), False);
  if (ping_window_ != 0) return wait_for_pong(at_most);
  if (pid_) return wait_until_asleep(at_most);
  std::this_thread::sleep_for(kUnprovenSettle);
  return Handled::assumed;
}

KeyTarget::Handled KeyTarget::wait_for_pong(Clock::duration at_most) {
  Display* d = x_.display();
  const ::Window root = x_.root();
  // The client answers on the root window, to whoever listens to its substructure.
  if (!listening_) {
    XSelectInput(d, root, SubstructureNotifyMask);
    listening_ = true;
  }
  const Atom protocols = protocols_atom_;
  const Atom ping = ping_atom_;
  const std::uint32_t stamp = kStampTag | (next_stamp_++ & 0xffff);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = ping_window_;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = static_cast<long>(stamp);
  event.xclient.data.l[2] = static_cast<long>(ping_window_);
  XSendEvent(d, ping_window_, False, NoEventMask, &event);
  XFlush(d);

  const auto deadline = Clock::now() + at_most;
  for (;;) {
    while (!x_.lost() && XPending(d) > 0) {
      XEvent answer{};
      XNextEvent(d, &answer);
      if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
          static_cast<Atom>(answer.xclient.data.l[0]) == ping &&
          static_cast<std::uint32_t>(answer.xclient.data.l[1]) == stamp) {
        return Handled::proven;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (x_.lost() || left.count() <= 0) return Handled::not_answering;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
  }
}

KeyTarget::Handled KeyTarget::wait_until_asleep(Clock::duration at_most) {
  const auto deadline = Clock::now() + at_most;
  std::optional<Clock::time_point> quiet_since;
  std::uint64_t quiet_runtime = 0;
  for (;;) {
    const ThreadsSample sample = sample_threads(*pid_);
    const auto now = Clock::now();
    if (!sample.present) return Handled::assumed;  // the process is gone
    if (!sample.asleep) {
      quiet_since.reset();
    } else if (!quiet_since || sample.runtime != quiet_runtime) {
      quiet_since = now;
      quiet_runtime = sample.runtime;
    } else if (now - *quiet_since >= kKeyTargetQuiet) {
      return Handled::proven;
    }
    // A program that stays busy the whole time has had ample time for a piece of text.
    if (now >= deadline) return Handled::assumed;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace kivo::x11
