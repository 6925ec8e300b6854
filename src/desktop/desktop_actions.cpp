/*
 * Turns one JSON reply of the model into one mouse, keyboard, scroll or launch action, and
 * supplies the prompt that defines those replies. The model answers in pixels of the screenshot;
 * monitor_coordinate divides them by the screenshot's scale, and run_desktop_action then adds the
 * monitor's corner to get a desktop position. describe_desktop_action words the same reply without
 * touching the platform, through the same helpers, so both show the same point. The helpers give 0
 * for unusable numbers, so a caller that must tell a missing number from a real 0 has to check
 * first.
 */
#include "desktop/desktop_actions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "agent/tools/launch.h"
#include "agent/tools/tool_args.h"
#include "platform/prompt_facts.h"
#include "util/saturate.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kivo {
namespace {

// Lines end in CR LF; {os}, {width} and {height} are filled in.
constexpr std::string_view kPromptTemplate =
    "You are kivo Desktop Control, an agent that operates the user's {os} computer by looking at the screen "
    "and controlling the mouse and keyboard.\r\n"
    "Each turn you receive a screenshot of the screen. The image is exactly {width}\u00d7{height} pixels. "
    "All coordinates you output are pixel positions within this image, with (0,0) at the top-left "
    "corner.\r\n"
    "Reply with exactly one JSON object and nothing else (no prose, no markdown fences), describing the "
    "single next action.\r\n"
    "Fields:\r\n"
    "- `thought` (string, always): one short sentence on what you see and why you take this action.\r\n"
    "- `action` (string, always): one of the actions listed below.\r\n"
    "- `x`, `y` (integers, for click, double_click, right_click and move): the pixel position in the "
    "image.\r\n"
    "- `text` (string, for type): the string to type.\r\n"
    "- `keys` (string, for key): the key combo, e.g. \"enter\", \"ctrl+c\", \"ctrl+shift+t\", "
    "\"alt+tab\".\r\n"
    "- `amount` (integer, for scroll): notches; positive = down, negative = up.\r\n"
    "- `app` (string, for open_app): the application's name, e.g. \"firefox\", \"code\".\r\n"
    "- `message` (string, for ask and done): the question, or the summary of the result.\r\n"
    "- `confirm` (string, optional): a short human-readable description of what is about to happen, e.g. "
    "\"Send the email to the client\". Include it on consequential or irreversible actions so that the user "
    "approves before the action runs: whenever the action would send a message, submit or confirm a form, "
    "make a payment, delete or overwrite data, close something with unsaved work, or otherwise be hard to "
    "undo.\r\n"
    "\r\n"
    "Actions:\r\n"
    "- \"click\": left-click at (`x`,`y`).\r\n"
    "- \"double_click\": double left-click at (`x`,`y`).\r\n"
    "- \"right_click\": right-click at (`x`,`y`).\r\n"
    "- \"move\": move the pointer to (`x`,`y`) without clicking.\r\n"
    "- \"type\": type the string `text` into the focused field; click the field first in a previous "
    "step.\r\n"
    "- \"key\": press the key combo in `keys`.\r\n"
    "- \"scroll\": scroll vertically by `amount` notches.\r\n"
    "- \"open_app\": launch the application named `app`.\r\n"
    "- \"wait\": do nothing this turn, while the screen is still loading.\r\n"
    "- \"ask\": stop and ask the user, with the question in `message`: when you are blocked, when the screen "
    "is ambiguous, or when you need information (a password, a choice, missing context).\r\n"
    "- \"done\": the task is complete; summarize the result in `message`.\r\n"
    "\r\n"
    "Rules:\r\n"
    "1. Do exactly one action per turn, then judge its result on the next screenshot.\r\n"
    "2. Target the visible centre of buttons, fields and links, and be precise with coordinates.\r\n"
    "3. When an action did not have the expected effect, do not repeat it identically; try a different "
    "target or approach.\r\n"
    "4. Prefer keyboard shortcuts and `open_app` over hunting through menus when they are reliable.\r\n"
    "5. Never guess a password or personal data; use \"ask\".\r\n"
    "6. When the goal is achieved, respond with \"done\" and stop acting.\r\n";

// The reply's "action" when it is a text.
const std::string* action_of(const Json& reply) {
  return optional_str_arg(reply, "action");
}

// An image coordinate on the monitor: divided by the scale, rounded half away from zero, saturated to the
// signed 32-bit range; a missing key, a value that is not a number and NaN give 0.
std::int32_t monitor_coordinate(const Json& reply, const char* key, double scale) {
  double value = 0;
  if (reply.is_object()) {
    const auto it = reply.find(key);
    if (it != reply.end() && it->is_number()) value = it->get<double>();
  }
  // With a scale of 0.75, image x 10 becomes 13.33 and gives 13, while 20 becomes 26.67 and gives
  // 27. The scale must not be 0.
  return saturate_int32(std::round(value / scale));
}

// "amount" as a signed 64-bit integer; a fraction, an exponent, a value out of range or anything that is
// not a number gives 0.
std::int64_t amount_of(const Json& reply) {
  if (!reply.is_object()) return 0;
  const auto it = reply.find("amount");
  if (it == reply.end()) return 0;
  // is_number_integer is true for unsigned values as well, so they are excluded here and
  // range-checked below. Parsed JSON stores -3 as signed and 3 as unsigned, so a plain positive
  // amount takes the second branch.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // Too large a value is dropped, not saturated: 9223372036854775807 is kept, and one more gives
    // 0.
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(value);
  }
  return 0;
}

// Tells a missing coordinate from a real 0, which monitor_coordinate reports alike.
bool has_number(const Json& reply, const char* key) {
  const auto it = reply.find(key);
  return it != reply.end() && it->is_number();
}

// Both describing and running rely on this list. A name added here also needs its own branch in
// run_desktop_action, where whatever is not move, click or double_click is reported as a
// right-click.
bool is_pointer_action(std::string_view action) {
  return action == "click" || action == "double_click" || action == "right_click" || action == "move";
}

}  // namespace

std::string desktop_system_prompt(std::uint32_t width, std::uint32_t height) {
  std::string prompt(kPromptTemplate);
  // The operating system as the platform names it, the same word as in the agent's own prompt.
  replace_all(prompt, "{os}", host_prompt_facts().os_name);
  // These must be the dimensions of the image the model is sent, not of the monitor, because the
  // replies are scaled back from image pixels.
  replace_all(prompt, "{width}", std::to_string(width));
  replace_all(prompt, "{height}", std::to_string(height));
  return prompt;
}

Error unknown_action_error(std::string_view action) {
  return make_error("unknown action '{}'", action);
}

// For a click at x 20, y 40 and scale 0.5 the text is "click (40,80)". Nothing is validated here:
// a missing coordinate shows as 0, though running the same reply returns an error.
std::string describe_desktop_action(const Json& reply, double scale) {
  const std::string* action = action_of(reply);
  if (action == nullptr) return "?";
  if (is_pointer_action(*action)) {
    const std::int32_t x = monitor_coordinate(reply, "x", scale);
    const std::int32_t y = monitor_coordinate(reply, "y", scale);
    return fmt::format("{} ({},{})", *action, x, y);
  }
  if (*action == "key") return fmt::format("key {}", str_arg_or_empty(reply, "keys"));
  if (*action == "type") return fmt::format("type \"{}\"", str_arg_or_empty(reply, "text"));
  // This is the amount as asked, before run_desktop_action limits it.
  if (*action == "scroll") return fmt::format("scroll {}", amount_of(reply));
  if (*action == "open_app") return fmt::format("open {}", str_arg_or_empty(reply, "app"));
  // Actions without details, such as wait, ask and done, and unknown names are shown by their bare
  // name.
  return *action;
}

Result<std::string> run_desktop_action(Platform& platform, const Json& reply, const ScreenArea& shot_area,
                                       const StopRequested& stop) {
  const std::string* found = action_of(reply);
  // A reply without an action text becomes the empty name, which matches no branch and ends in the
  // unknown action error.
  const std::string action = found ? *found : std::string();

  if (is_pointer_action(action)) {
    // A point the model did not give is not guessed.
    if (!has_number(reply, "x") || !has_number(reply, "y"))
      return make_error("{} needs the numbers 'x' and 'y'", action);
    const std::int32_t x = monitor_coordinate(reply, "x", shot_area.scale);
    const std::int32_t y = monitor_coordinate(reply, "y", shot_area.scale);
    // The monitor as it is now: its size may have changed since the screenshot.
    ScreenArea area = shot_area;
    // Only position and size are refreshed. The scale stays that of the screenshot, since x and y
    // were measured in that image; without a current rectangle the screenshot's area is used
    // whole.
    if (const auto now = platform.screen_rect()) {
      area.left = now->left;
      area.top = now->top;
      area.width = now->width;
      area.height = now->height;
    }
    // X11 keeps the pointer on the screen: a point off the monitor would land on its edge, on whatever
    // lies there.
    if (area.width != 0 && area.height != 0 &&
        (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= area.width ||
         static_cast<std::uint32_t>(y) >= area.height)) {
      // The far edges are exclusive: on a monitor 1920 wide, x 1919 passes and 1920 is refused.
      // Negative values are tested before the casts, which would turn them into huge unsigned
      // numbers. An area with a zero width or height counts as unknown and skips the check.
      return make_error("({},{}) is outside the screen ({}x{})", x, y, area.width, area.height);
    }
    // x and y are relative to the monitor, so its corner is added: with left at -1920, x 100 goes
    // to -1820. The sum is made in 64 bits so that it cannot overflow before it is saturated.
    KIVO_TRY_STATUS(platform.move_mouse(saturate_int32(std::int64_t{area.left} + x),
                                        saturate_int32(std::int64_t{area.top} + y)));
    if (action == "move") return fmt::format("moved to ({},{})", x, y);
    // click_mouse takes no position, so the move has to come before it. The flags are right button
    // and double click; a plain click passes false for both.
    KIVO_TRY_STATUS(platform.click_mouse(action == "right_click", action == "double_click"));
    if (action == "click") return fmt::format("clicked ({},{})", x, y);
    if (action == "double_click") return fmt::format("double-clicked ({},{})", x, y);
    return fmt::format("right-clicked ({},{})", x, y);
  }
  if (action == "type") {
    const std::string text = str_arg_or_empty(reply, "text");
    // Counted in characters to compare with `typed`: "é" is one character but two bytes, so a byte
    // length would make a complete text look cut short.
    const std::size_t length = utf8_scalar_count(text);
    KIVO_TRY(const std::size_t typed, platform.type_text(text, stop));
    if (typed < length) return fmt::format("typed {} of {} chars, then stopped", typed, length);
    return fmt::format("typed {} chars", length);
  }
  if (action == "key") {
    const std::string keys = str_arg_or_empty(reply, "keys");
    KIVO_TRY_STATUS(platform.press_key_combo(keys));
    return fmt::format("pressed {}", keys);
  }
  if (action == "scroll") {
    const auto asked = static_cast<std::int32_t>(static_cast<std::uint32_t>(amount_of(reply)));
    // The limit applies equally in both directions and keeps the sign. `asked` stays as it was so
    // that the result can name both numbers when they differ.
    const std::int32_t notches = std::clamp(asked, -kMaxScrollNotches, kMaxScrollNotches);
    KIVO_TRY_STATUS(platform.scroll_wheel(notches));
    if (notches != asked)
      return fmt::format("scrolled {} ({} asked; one scroll turns at most {} notches)", notches, asked,
                         kMaxScrollNotches);
    return fmt::format("scrolled {}", notches);
  }
  if (action == "open_app") {
    std::string app = str_arg_or_empty(reply, "app");
    KIVO_TRY_STATUS(open_app_blocking(platform, app));
    return fmt::format("launched {}", app);
  }
  // No delay happens here; any pause before the next screenshot is up to the caller.
  if (action == "wait") return std::string("waited");
  // "ask" and "done" have no branch above and would end here too, so a caller has to handle them
  // before running the reply.
  return unknown_action_error(action);
}

}  // namespace kivo
