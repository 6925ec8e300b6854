#include "support/fake_platform.h"

#include <fmt/format.h>

#include "platform/keys.h"
#include "util/utf8.h"

namespace kivo::testing {

// Locks twice, with a gap for the observer. std::mutex is not recursive, so an observer that calls
// fail() or push_screen() would deadlock if it ran under the lock. As failures_ is read after the
// observer returns, an observer can script a failure for the very call it is watching. Callers
// must not hold mutex_.
std::optional<Error> FakePlatform::begin(const std::string& operation, std::string record) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(record);
    observer = observer_;
  }
  if (observer) observer(record);
  std::lock_guard lock(mutex_);
  const auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  // Copied out first, because the next line may erase the entry that holds it.
  Error error = it->second.error;
  // With times 2, the first call lowers it to 1 and fails, the second lowers it to 0, erases the
  // entry and fails, and the third succeeds. A negative count skips the decrement, so the entry
  // stays.
  if (it->second.times > 0 && --it->second.times == 0) failures_.erase(it);
  return error;
}

Status FakePlatform::start_process(std::string_view name) {
  // A failure scripted for the whole operation wins over one scripted for this name.
  if (auto failure = begin("start_process", fmt::format("start_process {}", name))) return *failure;
  std::lock_guard lock(mutex_);
  // The name must match exactly, and the entry is not used up: launching it again fails again.
  if (const auto it = failing_launches_.find(std::string(name)); it != failing_launches_.end())
    return it->second;
  return {};
}

Status FakePlatform::open_path(std::string_view path) {
  if (auto failure = begin("open_path", fmt::format("open_path {}", path))) return *failure;
  std::lock_guard lock(mutex_);
  if (const auto it = failing_opens_.find(std::string(path)); it != failing_opens_.end()) return it->second;
  return {};
}

Status FakePlatform::move_mouse(std::int32_t x, std::int32_t y) {
  if (auto failure = begin("move_mouse", fmt::format("move_mouse {} {}", x, y))) return *failure;
  return {};
}

Status FakePlatform::click_mouse(bool right, bool double_click) {
  // For example, right and double_click both true give "click_mouse right double"; a plain left
  // click gives "click_mouse left".
  const std::string record =
      fmt::format("click_mouse {}{}", right ? "right" : "left", double_click ? " double" : "");
  if (auto failure = begin("click_mouse", record)) return *failure;
  return {};
}

Status FakePlatform::scroll_wheel(std::int32_t amount) {
  if (auto failure = begin("scroll_wheel", fmt::format("scroll_wheel {}", amount))) return *failure;
  return {};
}

Result<std::size_t> FakePlatform::type_text(std::string_view text, const StopRequested& stop) {
  if (auto failure = begin("type_text", fmt::format("type_text {}", text))) return *failure;
  // Asked once, after the call was recorded, so the full text stands in calls() even when zero is
  // returned. An unset stop counts as not stopping.
  if (stop && stop()) return std::size_t{0};
  return utf8_scalar_count(text);
}

Status FakePlatform::press_key_combo(std::string_view combo) {
  if (auto failure = begin("press_key_combo", fmt::format("press_key_combo {}", combo))) return *failure;
  // Just the error matters here; the parsed keys are dropped. A combination that cannot be read is
  // still recorded, since begin() has already run.
  KIVO_TRY_STATUS(keys_of_combo(combo));
  return {};
}

Result<std::string> FakePlatform::copy_selection_via_clipboard() {
  if (auto failure = begin("copy_selection_via_clipboard", "copy_selection_via_clipboard")) return *failure;
  std::lock_guard lock(mutex_);
  // Trimming serves the blank test alone; a selection with text in it is returned with its outer
  // spaces.
  if (!selection_ || unicode_trim(*selection_).empty()) return Error(std::string(kNoTextSelection));
  return *selection_;
}

Status FakePlatform::paste_text_via_clipboard(std::string_view text) {
  if (auto failure = begin("paste_text_via_clipboard", fmt::format("paste_text_via_clipboard {}", text)))
    return *failure;
  std::lock_guard lock(mutex_);
  pasted_.emplace_back(text);
  return {};
}

Status FakePlatform::replace_selection_via_clipboard(std::string_view text, std::string_view selected) {
  const std::string record = fmt::format("replace_selection_via_clipboard {}", text);
  if (auto failure = begin("replace_selection_via_clipboard", record)) return *failure;
  std::lock_guard lock(mutex_);
  // An empty optional differs from any string, so with no held selection even an empty `selected`
  // is refused. A refusal leaves the held text and pasted_ as they were.
  if (held_selection_ != selected) return Error(std::string(kSelectionNotCut));
  // Repeating the same replacement therefore fails until set_held_selection is called again.
  held_selection_.reset();
  pasted_.emplace_back(text);
  return {};
}

Status FakePlatform::hand_clipboard_over() {
  if (auto failure = begin("hand_clipboard_over", "hand_clipboard_over")) return *failure;
  return {};
}

std::optional<FocusedWindow> FakePlatform::focused_window() {
  // The return type has no room for an error, so a scripted failure looks the same as having no
  // focused window; its message is lost.
  if (begin("focused_window", "focused_window")) return std::nullopt;
  std::lock_guard lock(mutex_);
  return focused_;
}

std::optional<std::string> FakePlatform::selection_in(const FocusedWindow& window) {
  if (begin("selection_in", fmt::format("selection_in {}", window.id))) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Ids alone are compared; the other fields of `window` play no part.
  if (window.id != holder_) return std::nullopt;
  return held_selection_;
}

Status FakePlatform::write_clipboard_text(std::string_view text) {
  if (auto failure = begin("write_clipboard_text", fmt::format("write_clipboard_text {}", text)))
    return *failure;
  std::lock_guard lock(mutex_);
  // Of the recorded operations, this is the one that changes clipboard_; copying and pasting leave
  // it alone.
  clipboard_ = std::string(text);
  return {};
}

std::optional<std::string> FakePlatform::foreground_exe_name() {
  if (begin("foreground_exe_name", "foreground_exe_name")) return std::nullopt;
  std::lock_guard lock(mutex_);
  return foreground_;
}

Result<CapturedImage> FakePlatform::capture_screen() {
  if (auto failure = begin("capture_screen", "capture_screen")) return *failure;
  std::lock_guard lock(mutex_);
  if (screens_.empty()) return Error(std::string(kNoMonitorFound));
  const CapturedImage& front = screens_.front();
  // Must be taken before the front is moved from and popped, as `front` refers into the deque.
  captured_rect_ = ScreenRect{front.left, front.top, front.width, front.height};
  // The last screen is copied and kept, so pushing A and B gives A, B, B. A screen C pushed after
  // that comes once B has been given one more time, because B is still at the front.
  if (screens_.size() == 1) return screens_.front();
  CapturedImage next = std::move(screens_.front());
  screens_.pop_front();
  return next;
}

// Does not pass through begin(), so neither the observer nor fail() affects it.
Result<ScreenRect> FakePlatform::screen_rect() {
  std::lock_guard lock(mutex_);
  if (screen_rect_) return *screen_rect_;
  if (captured_rect_) return *captured_rect_;
  return Error(std::string(kNoMonitorFound));
}

void FakePlatform::set_screen_rect(std::optional<ScreenRect> rect) {
  std::lock_guard lock(mutex_);
  screen_rect_ = rect;
}

void FakePlatform::fail_launch(const std::string& name) {
  std::lock_guard lock(mutex_);
  failing_launches_.insert_or_assign(name, Error(fmt::format("could not launch '{}'", name)));
}

void FakePlatform::fail_open(const std::string& path, Error error) {
  std::lock_guard lock(mutex_);
  failing_opens_.insert_or_assign(path, std::move(error));
}

void FakePlatform::fail(const std::string& operation, Error error, int times) {
  std::lock_guard lock(mutex_);
  // Zero cancels an earlier script. It must not be stored: begin() decrements positive counts
  // alone, so a stored 0 would fail without end.
  if (times == 0) {
    failures_.erase(operation);
    return;
  }
  // A second script for the same operation replaces both the error and the remaining count; they
  // do not add up.
  failures_.insert_or_assign(operation, Failure{std::move(error), times});
}

void FakePlatform::set_selection(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  selection_ = std::move(text);
}

void FakePlatform::set_clipboard(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
}

std::optional<std::string> FakePlatform::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void FakePlatform::set_foreground(std::optional<std::string> exe_name) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(exe_name);
}

void FakePlatform::set_focused_window(std::optional<FocusedWindow> window) {
  std::lock_guard lock(mutex_);
  focused_ = window;
}

// Text and holder change under one lock, so selection_in cannot pair the new text with the old
// window.
void FakePlatform::set_held_selection(std::optional<std::string> text, std::uint64_t holder) {
  std::lock_guard lock(mutex_);
  held_selection_ = std::move(text);
  holder_ = holder;
}

void FakePlatform::push_screen(CapturedImage image) {
  std::lock_guard lock(mutex_);
  screens_.push_back(std::move(image));
}

// begin() works on a copy, so replacing the observer during a call takes effect from the next one.
// An empty function turns observing off.
void FakePlatform::on_call(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<std::string> FakePlatform::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakePlatform::pasted() const {
  std::lock_guard lock(mutex_);
  return pasted_;
}

CapturedImage solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue) {
  CapturedImage image{width, height, {}};
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0.
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // Four bytes to a pixel: a 2 x 1 image has 8 bytes, and the loop visits offsets 0 and 4.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = red;
    image.rgba[i + 1] = green;
    image.rgba[i + 2] = blue;
    image.rgba[i + 3] = 255;
  }
  return image;
}

}  // namespace kivo::testing
