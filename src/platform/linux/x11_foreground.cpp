/*
 * Answers questions about windows by asking the X server for properties and the window tree, and
 * about processes by reading /proc. The two lookups of the focused window each open a connection
 * of their own and close it on return, while the ownership test works on the caller's. A window
 * can vanish between two requests, so the helpers turn a failed request into an empty result, and
 * the X error it leaves on the connection is collected by the public functions once their requests
 * are done.
 */
#include "platform/linux/x11_foreground.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <fstream>
#include <string_view>

#include "util/utf8.h"

namespace kivo::x11 {
namespace {

// The first 32-bit item of a window property of the given type, or none.
std::optional<unsigned long> cardinal_property(Connection& x, ::Window window, const char* name, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  // Offset 0 and length 1 count 32-bit units, so one item is fetched however long the property is.
  // On a type mismatch the server still reports success, with the real type and no items, hence
  // the tests below.
  const int status = XGetWindowProperty(x.display(), window, x.atom(name), 0, 1, False, type, &actual_type,
                                        &actual_format, &items, &remaining, &data);
  std::optional<unsigned long> value;
  // Format-32 items come as longs, whatever the size of a long.
  if (status == Success && data != nullptr && actual_type == type && actual_format == 32 && items >= 1)
    value = reinterpret_cast<unsigned long*>(data)[0];
  // Xlib may allocate a buffer even when no item came back, so it is freed whether or not a value
  // was taken.
  if (data != nullptr) XFree(data);
  return value;
}

bool has_property(Connection& x, ::Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  // A length of 0 asks for the type and format without transferring the value; a property that
  // does not exist comes back as Success with type None.
  const int status = XGetWindowProperty(x.display(), window, property, 0, 0, False, AnyPropertyType, &type,
                                        &format, &items, &remaining, &data);
  if (data != nullptr) XFree(data);
  return status == Success && type != None;
}

// The parent of `window`, or none at the root or for a window that is gone.
std::optional<::Window> parent_of(Connection& x, ::Window window) {
  ::Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x.display(), window, &root, &parent, &children, &count)) return std::nullopt;
  // Xlib hands over the child list whether it is wanted or not, and the caller has to free it.
  if (children != nullptr) XFree(children);
  if (parent == None || window == root) return std::nullopt;
  return parent;
}

std::vector<::Window> children_of(Connection& x, ::Window window) {
  ::Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  std::vector<::Window> out;
  if (!XQueryTree(x.display(), window, &root, &parent, &children, &count)) return out;
  if (children != nullptr) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

// The client window of `window`: the first window with WM_STATE at or above it; else, below the top-level
// window it is in (a window manager's frame), the first one with WM_STATE breadth-first; else that
// top-level window itself.
::Window client_window(Connection& x, ::Window window) {
  const Atom wm_state = x.atom("WM_STATE");
  ::Window top = window;
  for (std::optional<::Window> at = window; at; at = parent_of(x, *at)) {
    // Stopping before the root leaves `top` at the root's direct child, which is the frame when
    // the window manager reparents.
    if (*at == x.root()) break;
    if (has_property(x, *at, wm_state)) return *at;
    top = *at;
  }
  std::deque<::Window> queue{top};
  // The limit counts windows taken from the queue, `top` included. Each costs round trips to the
  // server, so a huge tree ends in the fallback instead of a long stall.
  for (int looked = 0; !queue.empty() && looked < 256; ++looked) {
    const ::Window at = queue.front();
    queue.pop_front();
    if (at != top && has_property(x, at, wm_state)) return at;
    for (::Window child : children_of(x, at))
      queue.push_back(child);
  }
  return top;
}

// The instance and class names of WM_CLASS.
std::array<std::string, 2> class_names(Connection& x, ::Window window) {
  XClassHint hint{};
  std::array<std::string, 2> names;
  if (XGetClassHint(x.display(), window, &hint)) {
    if (hint.res_name != nullptr) names[0] = hint.res_name;
    if (hint.res_class != nullptr) names[1] = hint.res_class;
  }
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return names;
}

// The process of `window`: its _NET_WM_PID, else its client leader's.
std::optional<unsigned long> process_of(Connection& x, ::Window window) {
  if (auto pid = cardinal_property(x, window, "_NET_WM_PID", XA_CARDINAL); pid && *pid != 0) return pid;
  const auto leader = cardinal_property(x, window, "WM_CLIENT_LEADER", XA_WINDOW);
  // A leader that names the window itself is skipped, since its _NET_WM_PID was just looked up.
  if (!leader || *leader == 0 || *leader == window) return std::nullopt;
  auto pid = cardinal_property(x, static_cast<::Window>(*leader), "_NET_WM_PID", XA_CARDINAL);
  if (pid && *pid == 0) return std::nullopt;
  return pid;
}

// The window that has the input focus, or the one under the pointer when the focus follows the pointer.
std::optional<::Window> input_focus(Connection& x) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(x.display(), &focus, &revert);
  if (focus == None) return std::nullopt;
  // PointerRoot is a constant, not a window id, so it must not reach the window queries. Focus on
  // the root itself is resolved through the pointer too.
  if (focus != PointerRoot && focus != x.root()) return focus;
  ::Window root = None, child = None;
  int root_x, root_y, x_at, y_at;
  unsigned int mask;
  // `child` is the root's direct child under the pointer, often a frame, so the caller still has
  // to look for the client window; it is None over the bare desktop.
  if (!XQueryPointer(x.display(), x.root(), &root, &child, &root_x, &root_y, &x_at, &y_at, &mask) ||
      child == None) {
    return std::nullopt;
  }
  return child;
}

std::string last_component(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

std::optional<std::string> process_exe_name(long pid) {
  if (pid <= 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  char target[4096];
  // readlink writes no terminator, so the text is bounded by the returned length. It returns -1
  // when the link may not be read, as for another user's process, and the name then comes from
  // comm.
  const ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  std::string name;
  if (length > 0) {
    std::string_view path(target, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";  // an executable replaced since it started
    // The suffix goes before the path is cut: "/usr/bin/foo (deleted)" becomes "/usr/bin/foo",
    // then "foo".
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    name = last_component(path);
  } else {
    std::ifstream comm(dir + "/comm");
    if (!std::getline(comm, name)) return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  // File names are arbitrary bytes on Linux, so they are made valid UTF-8 before the case mapping.
  return unicode_to_lower(utf8_sanitize(name));
}

std::optional<std::string> foreground_exe_name() {
  auto x = Connection::open();
  if (!x) return std::nullopt;
  Connection& connection = **x;
  const auto window = cardinal_property(connection, connection.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!window || *window == 0) return std::nullopt;
  const auto pid = cardinal_property(connection, static_cast<::Window>(*window), "_NET_WM_PID", XA_CARDINAL);
  (void)connection.take_error();  // a window that went away meanwhile
  if (!pid || *pid == 0) return std::nullopt;
  return process_exe_name(static_cast<long>(*pid));
}

bool terminal_class(std::string_view name) {
  // Terminal emulators by their WM_CLASS names, lower-cased.
  static constexpr std::string_view kTerminals[] = {
      "xterm",
      "uxterm",
      "lxterm",
      "urxvt",
      "rxvt",
      "aterm",
      "eterm",
      "st",
      "st-256color",
      "alacritty",
      "kitty",
      "foot",
      "wezterm",
      "konsole",
      "yakuake",
      "guake",
      "tilda",
      "tilix",
      "terminator",
      "terminology",
      "sakura",
      "kgx",
      "termite",
      "roxterm",
      "cool-retro-term",
      "ghostty",
      "org.wezfurlong.wezterm",
      "com.mitchellh.ghostty",
  };
  const std::string lower = unicode_to_lower(name);
  if (lower.empty()) return false;
  // Listed names must match whole: as a substring, "st" would also accept "steam".
  if (std::find(std::begin(kTerminals), std::end(kTerminals), lower) != std::end(kTerminals)) return true;
  // gnome-terminal, xfce4-terminal, mate-terminal, lxterminal, io.elementary.terminal, ...
  return lower.find("terminal") != std::string::npos;
}

std::optional<FocusedWindow> focused_window() {
  auto opened = Connection::open();
  if (!opened) return std::nullopt;
  Connection& x = **opened;
  std::optional<::Window> window;
  if (const auto active = cardinal_property(x, x.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
      active && *active != 0)
    window = static_cast<::Window>(*active);
  // The input focus is asked only when the property is missing or 0, as without a window manager
  // that sets it.
  if (!window) window = input_focus(x);
  if (!window) return std::nullopt;
  const ::Window client = client_window(x, *window);
  const auto names = class_names(x, client);
  const bool terminal = terminal_class(names[0]) || terminal_class(names[1]);
  const auto pid = process_of(x, client);
  // The requests above wait for their replies, so their errors are already recorded here. One
  // error discards the whole answer, because names and process id may then be incomplete.
  if (x.take_error()) return std::nullopt;  // the window went away meanwhile
  // An empty `pid` compares unequal to a number, so a window without a known process is never
  // reported as own.
  return FocusedWindow{
      .id = client, .terminal = terminal, .own = pid == static_cast<unsigned long>(getpid())};
}

// Tries the tree first, then the ids, then the processes, which need further requests. Errors
// recorded on `x` before the call may be dropped at the end, so a caller that needs them has to
// take them first.
bool same_program(Connection& x, ::Window window, ::Window client) {
  for (std::optional<::Window> at = window; at; at = parent_of(x, *at)) {
    if (*at == client) return true;
  }
  const unsigned long mask = client_id_mask(x.display());
  // With a mask of 0x1fe00000, windows 0x2a00007 and 0x2a00003 both give 0x2a00000 and so come
  // from one client.
  if ((window & mask) == (client & mask)) return true;
  const auto owner_pid = process_of(x, window);
  // Two empty optionals compare equal, so without the first test two windows with no known process
  // would count as one program.
  const bool same = owner_pid && owner_pid == process_of(x, client);
  (void)x.take_error();  // a window that went away meanwhile
  return same;
}

}  // namespace kivo::x11
