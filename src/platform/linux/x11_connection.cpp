#include "platform/linux/x11_connection.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kivo::x11 {
namespace {

struct ConnectionState {
  std::uint64_t id = 0;  // tells a closed connection's entry from one at a reused address
  std::string first_error;
  bool lost = false;
};

// The connections this layer opened. Xlib's error handlers are process-wide: errors on these connections
// are recorded here, all others go to the handler that was installed before (GDK's, or Xlib's own).
// Never destroyed: connections that live in static objects close after every destructor ran.
std::mutex& registry_mutex = *new std::mutex;
std::map<Display*, ConnectionState>& registry() {
  static auto* connections = new std::map<Display*, ConnectionState>;
  return *connections;
}
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;
std::uint64_t next_id = 1;

bool ours(Display* display) {
  std::lock_guard lock(registry_mutex);
  return registry().count(display) != 0;
}

int on_error(Display* display, XErrorEvent* event) {
  if (!ours(display)) return previous_error_handler ? previous_error_handler(display, event) : 0;
  char text[160] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::string message = std::string(text) + " (request " + std::to_string(event->request_code) + "." +
                        std::to_string(event->minor_code) + ")";
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(display);
  if (it != registry().end() && it->second.first_error.empty()) it->second.first_error = std::move(message);
  return 0;
}

void mark_lost(Display* display) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(display);
  if (it != registry().end()) it->second.lost = true;
}

// Xlib calls this, then the connection's exit handler, when the server goes away. For our connections both
// return: the connection is marked lost and every later call on it returns at once.
int on_io_error(Display* display) {
  if (!ours(display)) return previous_io_error_handler ? previous_io_error_handler(display) : 0;
  mark_lost(display);
  return 0;
}

void on_io_error_exit(Display* display, void*) {
  mark_lost(display);
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    previous_error_handler = XSetErrorHandler(on_error);
    previous_io_error_handler = XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return Error(std::string(kNeedsX11Session),
                 Error(wayland && *wayland ? "DISPLAY is not set (a Wayland session without X11)"
                                           : "DISPLAY is not set"));
  }
  install_handlers();
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    return Error(std::string(kNeedsX11Session), make_error("cannot open the X display '{}'", name));
  }
  std::uint64_t id;
  {
    std::lock_guard lock(registry_mutex);
    id = next_id++;
    registry()[display] = ConnectionState{id};
  }
  XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
  return std::unique_ptr<Connection>(new Connection(display, name, id));
}

Connection::~Connection() {
  if (lost()) {
    // Xlib's state of a connection whose server went away cannot be trusted (its lock may be left held):
    // the socket is closed and the rest left alone, kept reachable.
    close(ConnectionNumber(display_));
    static auto* abandoned = new std::vector<Display*>;
    std::lock_guard lock(registry_mutex);
    abandoned->push_back(display_);
  } else {
    XCloseDisplay(display_);
  }
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(display_);
  if (it != registry().end() && it->second.id == id_) registry().erase(it);
}

Status Connection::check() {
  if (!lost()) XSync(display_, False);
  if (lost()) return Error("the X server went away");
  if (auto error = take_error()) return Error(std::move(*error));
  return {};
}

std::optional<std::string> Connection::take_error() {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(display_);
  if (it == registry().end() || it->second.first_error.empty()) return std::nullopt;
  return std::exchange(it->second.first_error, std::string());
}

bool Connection::lost() const {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(display_);
  return it != registry().end() && it->second.lost;
}

}  // namespace kivo::x11
