// The platform seam: what the program asks of the operating system outside its own windows. `Platform`
// holds the operations that tests replace with a recording fake (starting programs, opening paths,
// synthesized input, the clipboard, the foreground program and screen capture); the facts about the
// platform's shell are fixed for each build.
//
// Every operation blocks its thread: callers run it on the blocking pool. None keeps state between calls
// that a caller could see, and nothing serialises them: two that run at once act on the same desktop and
// the same clipboard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kivo {

// The message of every desktop operation (input, clipboard, capture) when there is no X11 display to act
// on (a Wayland-only session, or none); the reason is the cause.
inline constexpr std::string_view kNeedsX11Session = "screen control and text capture need an X11 session";

// Messages of the desktop operations; the platform's own error is the cause, never part of the message.
inline constexpr std::string_view kInputInitFailed = "failed to initialize input synthesis";
inline constexpr std::string_view kMoveMouseFailed = "move_mouse failed";
inline constexpr std::string_view kClickFailed = "click failed";
inline constexpr std::string_view kScrollFailed = "scroll failed";
inline constexpr std::string_view kTypeTextFailed = "type_text failed";
inline constexpr std::string_view kNoTextSelection = "no text selection found";
inline constexpr std::string_view kCannotEnumerateMonitors = "cannot enumerate monitors";
inline constexpr std::string_view kNoMonitorFound = "no monitor found";
inline constexpr std::string_view kScreenCaptureFailed = "screen capture failed";
inline constexpr std::string_view kSelectionNotCut = "the selection could not be taken out of its window";
// The cause of a kSelectionNotCut when the program cut other text than the selection (it was put back).
inline constexpr std::string_view kOtherTextCut = "the program cut other text, which was put back";
// A paste's keystroke was sent, but no program asked for the clipboard's text.
inline constexpr std::string_view kPasteNotTaken = "the program did not take the pasted text";
inline constexpr std::string_view kNoClipboardManager = "no clipboard manager took the clipboard's text";

// Asked between the pieces of a long operation (typing a long text): true when it must stop early.
using StopRequested = std::function<bool()>;

// One monitor's whole picture at its native resolution: 8-bit RGBA, rows from top to bottom, no padding
// (rgba.size() == width * height * 4). `left` and `top` place its top-left pixel on the screen.
struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::int32_t left = 0;
  std::int32_t top = 0;
};

// A rectangle of the screen in pixels.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The top-level window that has the keyboard focus, as a capture finds it and a later paste must find it
// again.
struct FocusedWindow {
  std::uint64_t id = 0;   // the window system's id of the top-level window
  bool terminal = false;  // a terminal emulator: keys sent there become input to a shell
  bool own = false;       // a window of this process
  bool operator==(const FocusedWindow&) const = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- Programs and paths ----------------------------------------------------------------------------

  // Starts the program `name` (looked up as the system looks up programs; the name is its whole argument
  // vector, so nothing in it is ever read as a command) and returns once it runs. Errors: "failed to run
  // Start-Process" when the launch itself cannot be carried out, "could not launch '{name}'" when the
  // program cannot be started; the system's reason is the cause.
  virtual Status start_process(std::string_view name) = 0;

  // Opens `path` with the program the desktop associates with it (a folder in the file manager), passing
  // the path as one argument. Errors: "failed to run Start-Process", "could not open '{path}'".
  virtual Status open_path(std::string_view path) = 0;

  // ---- Synthesized input -----------------------------------------------------------------------------
  // Each creates its own input-synthesis instance ("failed to initialize input synthesis" when it cannot)
  // and discards it at the end, which releases every key it still holds down.

  // Moves the pointer to absolute screen coordinates in pixels. Error: "move_mouse failed".
  virtual Status move_mouse(std::int32_t x, std::int32_t y) = 0;

  // Clicks the right (else the left) button where the pointer is; a double click clicks again 40 ms after
  // a first click that succeeded. Error: "click failed".
  virtual Status click_mouse(bool right, bool double_click) = 0;

  // Turns the vertical wheel by `amount` notches, positive down. Error: "scroll failed".
  virtual Status scroll_wheel(std::int32_t amount) = 0;

  // Types `text` (UTF-8, any characters, in order) into the window that has the keyboard focus, exactly as
  // it is whatever the keyboard layout, its group and the lock keys, in pieces between which `stop` (when
  // given) is asked. Gives the number of characters typed: all of them, or fewer when `stop` said so.
  // Error: "type_text failed: {why}", naming the character that cannot be typed (then none is typed) or
  // saying how many were typed before the failure.
  virtual Result<std::size_t> type_text(std::string_view text, const StopRequested& stop) = 0;

  // Presses a combination such as "ctrl+shift+t" (key names: platform/keys.h) and releases it in reverse
  // order. Errors: "empty key combo", "unknown key '{piece}'" (nothing pressed), "key press failed",
  // "key release failed".
  virtual Status press_key_combo(std::string_view combo) = 0;

  // ---- Clipboard ---------------------------------------------------------------------------------------

  // Copies the foreground application's selection with Control+Insert and returns it untrimmed. The
  // clipboard is as it was before on every path: its earlier text is put back, and a clipboard that held
  // nothing is left empty again (other content than text is lost). Errors: "no text selection found"
  // (nothing, or only white space, was copied), "failed to initialize input synthesis", the input layer's
  // own.
  virtual Result<std::string> copy_selection_via_clipboard() = 0;

  // Pastes `text` into the application that has the keyboard focus with Shift+Insert, then leaves the
  // clipboard as it was (on every path once the text was placed), as copy_selection_via_clipboard does.
  // Errors: the clipboard's own when the text cannot be placed, "failed to initialize input synthesis", the
  // input layer's own, kPasteNotTaken when no program asked for the text.
  virtual Status paste_text_via_clipboard(std::string_view text) = 0;

  // Puts `text` on the clipboard as its text, replacing what was there; it stays there after the call.
  // Error: the clipboard's own.
  virtual Status write_clipboard_text(std::string_view text) = 0;

  // Replaces the selection of the focused window by `text` so that its text becomes exactly what stood
  // before the selection, `text`, and what stood after it, even in programs whose paste keeps the
  // selection: the selection is cut (Shift+Delete), which must give exactly `selected`, then `text` is
  // pasted with Shift+Insert. The clipboard is as it was before on every path once it was touched. Errors:
  // kSelectionNotCut when the program cut nothing or something else (what it cut is put back, and
  // kOtherTextCut is the cause), and those of paste_text_via_clipboard (after kPasteNotTaken the selection
  // is gone from the window).
  virtual Status replace_selection_via_clipboard(std::string_view text, std::string_view selected) = 0;

  // Called once as the program ends. Text this process still keeps on the clipboard (a copied answer, or
  // the user's own text put back after a capture or a paste) is handed to the desktop's clipboard manager,
  // which keeps it from then on. Error: kNoClipboardManager when there is such text and no clipboard
  // manager takes it, so that it goes with the process.
  virtual Status hand_clipboard_over() = 0;

  // ---- The selection in the focused window ---------------------------------------------------------

  // The top-level window that has the keyboard focus, or none when it cannot be told.
  virtual std::optional<FocusedWindow> focused_window() = 0;

  // The text selected in `window`, read without keys and without the clipboard where the window system
  // keeps a program's highlighted text apart (X11's PRIMARY selection), when `window`'s program holds it.
  // None where it cannot be read that way: the platform has no such selection, another program holds it,
  // or its holder gives no text.
  virtual std::optional<std::string> selection_in(const FocusedWindow& window) = 0;

  // ---- Foreground program and screen -----------------------------------------------------------------

  // The lower-cased file name of the foreground window's executable ("python3.11"), or none when there is
  // no foreground window or its program cannot be found. Never fails.
  virtual std::optional<std::string> foreground_exe_name() = 0;

  // The primary monitor's picture (the first monitor that reports itself primary, else the first one).
  // Errors: "cannot enumerate monitors", "no monitor found", "screen capture failed".
  virtual Result<CapturedImage> capture_screen() = 0;

  // Where the monitor that capture_screen captures lies on the screen now (the part a capture taken now
  // would hold), without capturing it. Errors: as capture_screen's.
  virtual Result<ScreenRect> screen_rect() = 0;
};

// The real operations of this host that need no display; its desktop operations fail with
// kNeedsX11Session. Start-up registers the full platform of the build (X11 on Linux) as a managed state;
// this one is what remains when none is registered.
std::shared_ptr<Platform> host_platform();

// What the model is told about the shell that runs its commands.
struct ShellFacts {
  std::string_view name;          // as in "Run a {name} command"
  std::string_view bulk_example;  // one command moving a group of files with a glob
};

inline constexpr ShellFacts kPowerShellFacts{"PowerShell", "Move-Item *.jpg pics/"};
inline constexpr ShellFacts kPosixShellFacts{"POSIX shell (/bin/sh)", "mv *.jpg pics/"};

// The facts of the shell this build runs commands with.
const ShellFacts& host_shell_facts();

// The argument vector that runs `command` with this build's shell, taken as one argument
// (here /bin/sh -c <command>).
std::vector<std::string> host_shell_argv(std::string command);

}  // namespace kivo
