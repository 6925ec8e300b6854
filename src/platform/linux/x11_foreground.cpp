#include "platform/linux/x11_foreground.h"

#include <unistd.h>

#include <fstream>
#include <string_view>

#include "platform/linux/x11_connection.h"
#include "util/utf8.h"

namespace kivo::x11 {
namespace {

// The first 32-bit item of a window property of the given type, or none.
std::optional<unsigned long> cardinal_property(Connection& x, ::Window window, const char* name, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(x.display(), window, x.atom(name), 0, 1, False, type, &actual_type,
                                        &actual_format, &items, &remaining, &data);
  std::optional<unsigned long> value;
  // Format-32 items come as longs, whatever the size of a long.
  if (status == Success && data != nullptr && actual_type == type && actual_format == 32 && items >= 1)
    value = reinterpret_cast<unsigned long*>(data)[0];
  if (data != nullptr) XFree(data);
  return value;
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
  const ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  std::string name;
  if (length > 0) {
    std::string_view path(target, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";  // an executable replaced since it started
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    name = last_component(path);
  } else {
    std::ifstream comm(dir + "/comm");
    if (!std::getline(comm, name)) return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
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

}  // namespace kivo::x11
