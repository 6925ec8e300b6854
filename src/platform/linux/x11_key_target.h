// The program that receives the keyboard's events, and how to know that it has handled the ones sent to it.
//
// Key events reach the focused program in the order they were sent, but the program looks each key code up
// in the keymap as it stands when it handles the event, not as it stood when the key was sent. So before a
// key code is given other keysyms, the program must have handled every event that used the old ones, and
// nothing on the server shows how far a program has read. What proves it:
//   - a program that answers _NET_WM_PING answers in order, after the events that came before the ping
//     (GTK, Qt, browsers);
//   - otherwise a local program that is seen asleep, every thread of it, for a while after the events were
//     delivered has read and handled them: data on its X connection would have woken it (xterm, Tk, Xt);
//   - otherwise nothing does, and a conservative wait stands in for the proof.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/linux/x11_connection.h"
#include "util/time.h"

namespace kivo::x11 {

// How long a target may take to handle what was sent before it counts as not answering.
inline constexpr Clock::duration kKeyTargetWait = std::chrono::seconds(5);
// How long a target that is watched through its threads must be seen asleep.
inline constexpr Clock::duration kKeyTargetQuiet = std::chrono::milliseconds(15);
// The wait that stands in for the proof where there is none (a remote program, or no focus window).
inline constexpr Clock::duration kUnprovenSettle = std::chrono::milliseconds(400);

class KeyTarget {
 public:
  // The client that owns the window with the input focus now (or, with the focus following the pointer,
  // the top-level window under the pointer). Call it with no X error pending: the errors of windows that
  // go away meanwhile are dropped.
  static KeyTarget find(Connection& x);

  enum class Handled {
    proven,         // the target has handled everything sent before the call
    assumed,        // no proof is possible: the conservative wait passed
    not_answering,  // a target that can prove it did not within the time
  };
  // Returns once the target has handled every event sent to it before the call, waiting at most `at_most`.
  Handled wait_until_handled(Clock::duration at_most);

 private:
  explicit KeyTarget(Connection& x) : x_(x) {}
  Handled wait_for_pong(Clock::duration at_most);
  Handled wait_until_asleep(Clock::duration at_most);

  Connection& x_;
  ::Window ping_window_ = 0;  // the client's top-level window, when it answers pings
  std::optional<pid_t> pid_;  // the local process of the client
  Atom protocols_atom_ = 0;
  Atom ping_atom_ = 0;
  bool listening_ = false;  // the pong is read from the root window's events
  std::uint32_t next_stamp_ = 0;
};

}  // namespace kivo::x11
