// The clipboard's text on X11 (the CLIPBOARD selection). Reading asks the owner for UTF8_STRING (STRING as a
// fallback) and follows the INCR protocol; writing hands the text to the process's selection owner, a
// thread with its own connection that serves UTF8_STRING, STRING, TEXT, TARGETS and TIMESTAMP, large texts
// by INCR, until another program takes the clipboard or the process ends. A transfer under way keeps the
// text it started with, so a paste is served whole even when the clipboard changes meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/desktop_ops.h"
#include "util/time.h"

namespace kivo::x11 {

// Texts longer than this go by INCR, in pieces of this size.
inline constexpr std::size_t kIncrChunkBytes = 64 * 1024;

// How long a read waits for the owner's answer, and for each INCR piece.
inline constexpr Clock::duration kClipboardReadTimeout = std::chrono::seconds(1);
// The owner drops an INCR transfer whose reader stays silent this long.
inline constexpr Clock::duration kTransferIdle = std::chrono::seconds(5);

class X11Clipboard : public ClipboardAccess {
 public:
  explicit X11Clipboard(Clock::duration read_timeout = kClipboardReadTimeout) : read_timeout_(read_timeout) {}

  std::optional<std::string> read_text() override;
  void clear() override;
  // Errors: kNeedsX11Session without a display, "cannot take the X clipboard" (with the reason).
  Status write_text(std::string_view text) override;
  // Waits until a reader asked for the text this clipboard wrote last.
  void wait_for_reader(Clock::duration at_most) override;

 private:
  Clock::duration read_timeout_;
  std::uint64_t written_ = 0;  // the owner's generation of the last write, 0 before one
};

}  // namespace kivo::x11
