// The vision model's side of one desktop-operator step: the system prompt that teaches it the reply format,
// the label an action is shown and compared by, and the execution of an action through the platform's
// input operations. Nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

// The system prompt for a sent image of width x height pixels.
std::string desktop_system_prompt(std::uint32_t width, std::uint32_t height);

// The label of the reply's action (the detail of "desktop_action", the step log's and the no-progress
// rule's name for it): "click (133,67)", "key ctrl+c", "type \"text\"", "scroll 3", "open firefox", the
// action text itself, or "?" when "action" is missing or not a text. Never fails.
std::string describe_desktop_action(const Json& reply, double scale);

// "unknown action '{action}'"
Error unknown_action_error(std::string_view action);

// Where the sent image lies on the screen: a point (x, y) of the image is the monitor's pixel
// (x / scale, y / scale), and that pixel is (left + x / scale, top + y / scale) on the screen.
struct ScreenArea {
  double scale = 1.0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  // The monitor's size; 0 means unknown (no point is then refused for lying outside it).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The most notches one "scroll" turns the wheel by, either way.
inline constexpr std::int32_t kMaxScrollNotches = 1000;

// Carries out one reply with the platform's input operations and gives its result text ("clicked
// (133,67)", "typed 5 chars", "waited", ...). Stops at the first operation that fails, with its error. A
// pointer action without numbers "x" and "y" fails with "{action} needs the numbers 'x' and 'y'", one whose
// point lies outside the monitor as it is now (`area` when the platform cannot tell) with "({x},{y}) is
// outside the screen ({width}x{height})", and an unknown action with unknown_action_error; none of them
// touches mouse or keyboard. A long "type" asks `stop` between its pieces and, when told to, ends early
// with "typed {n} of {length} chars, then stopped". A "scroll" turns at most kMaxScrollNotches and says
// what it turned.
// Blocks its thread: run it on the blocking pool.
Result<std::string> run_desktop_action(Platform& platform, const Json& reply, const ScreenArea& area,
                                       const StopRequested& stop = {});

}  // namespace kivo
