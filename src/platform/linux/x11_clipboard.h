// The clipboard's text on X11 (the CLIPBOARD selection). Reading asks the owner for the text forms only
// (UTF8_STRING, text/plain;charset=utf-8, STRING, TEXT: an answer in another form is no text) and follows
// the INCR protocol; writing hands the text to the process's selection owner, a thread with its own
// connection that serves UTF8_STRING, STRING, TEXT, text/plain;charset=utf-8, TARGETS, TIMESTAMP and
// MULTIPLE, large texts by INCR, until another program takes the clipboard or the process ends. A transfer
// under way keeps the text it started with, so a paste is served whole even when the clipboard changes
// meanwhile. As the process ends, the text it still serves can be handed to the desktop's clipboard
// manager (the freedesktop.org CLIPBOARD_MANAGER protocol), which then keeps it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/desktop_ops.h"
#include "platform/linux/x11_connection.h"
#include "platform/platform.h"
#include "util/time.h"

namespace kivo::x11 {

// Texts longer than this go by INCR, in pieces of this size.
inline constexpr std::size_t kIncrChunkBytes = 64 * 1024;

// How long a read waits for the owner's answer, and for each INCR piece.
inline constexpr Clock::duration kClipboardReadTimeout = std::chrono::seconds(1);
// The owner drops an INCR transfer whose reader stays silent this long.
inline constexpr Clock::duration kTransferIdle = std::chrono::seconds(5);
// How long the process, as it ends, waits for the clipboard manager to take over its text.
inline constexpr Clock::duration kHandOverWait = std::chrono::seconds(2);

// The text of `selection` (CLIPBOARD, PRIMARY) as its owner gives it, read on `x`; none when nobody holds
// it, it holds no text, or its owner does not answer within `timeout` (per answer, and per INCR piece).
std::optional<std::string> read_selection_text(Connection& x, Atom selection, Clock::duration timeout);

// The text of the PRIMARY selection (what is highlighted) when the program of `window` holds it (see
// same_program); none otherwise, or when it gives no text in time.
std::optional<std::string> primary_text_of(const FocusedWindow& window,
                                           Clock::duration timeout = kClipboardReadTimeout);

// Hands the text this process serves on the clipboard to the clipboard manager and waits up to `wait`
// for it to take it. Nothing to do (no text served): success. Error: kNoClipboardManager, the reason as
// its cause (none runs, it did not answer, it refused).
Status hand_clipboard_over(Clock::duration wait = kHandOverWait);

class X11Clipboard : public ClipboardAccess {
 public:
  explicit X11Clipboard(Clock::duration read_timeout = kClipboardReadTimeout) : read_timeout_(read_timeout) {}

  std::optional<std::string> read_text() override;
  bool held() override;
  bool wait_until_held(Clock::duration at_most) override;
  void clear() override;
  // Errors: kNeedsX11Session without a display, "cannot take the X clipboard" (with the reason).
  Status write_text(std::string_view text) override;
  // Waits until a reader asked for the text this clipboard wrote last (true), or `at_most` (false).
  bool wait_for_reader(Clock::duration at_most) override;

 private:
  Clock::duration read_timeout_;
  std::uint64_t written_ = 0;  // the owner's generation of the last write, 0 before one
};

}  // namespace kivo::x11
