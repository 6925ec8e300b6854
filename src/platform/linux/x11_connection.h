// A connection to the X server, opened for one operation (or by one thread) and used by that thread alone.
// X errors and a lost server are recorded per connection instead of ending the process: an operation
// asks for them with check().
#pragma once

#include "platform/linux/x11_headers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/error.h"

namespace kivo::x11 {

class Connection {
 public:
  // Opens the display named by DISPLAY. Without one (a Wayland-only session, or none), or when it cannot
  // be reached: kNeedsX11Session, the reason as the cause.
  static Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }
  // The display's name as DISPLAY gave it.
  const std::string& name() const { return name_; }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // Waits until the server has handled every request sent so far; the first X error since the last check,
  // or the loss of the server, as an error.
  Status check();
  // The first X error recorded since the last check, without a round trip (events already read).
  std::optional<std::string> take_error();
  // Whether the server went away. Nothing may be asked of the connection then: Xlib may hang on it.
  bool lost() const;

 private:
  Connection(Display* display, std::string name, std::uint64_t id)
      : display_(display), name_(std::move(name)), id_(id) {}
  Display* display_;
  std::string name_;
  std::uint64_t id_;
};

}  // namespace kivo::x11
