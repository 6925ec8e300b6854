#include "platform/linux/x11_input.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/platform.h"
#include "util/utf8.h"

namespace kivo::x11 {
namespace {

KeySym named_keysym(NamedKey key) {
  switch (key) {
    case NamedKey::alt:
      return XK_Alt_L;
    case NamedKey::control:
      return XK_Control_L;
    case NamedKey::shift:
      return XK_Shift_L;
    case NamedKey::meta:
      return XK_Super_L;
    case NamedKey::enter:
      return XK_Return;
    case NamedKey::escape:
      return XK_Escape;
    case NamedKey::tab:
      return XK_Tab;
    case NamedKey::space:
      return XK_space;
    case NamedKey::backspace:
      return XK_BackSpace;
    case NamedKey::del:
      return XK_Delete;
    case NamedKey::insert:
      return XK_Insert;
    case NamedKey::home:
      return XK_Home;
    case NamedKey::end:
      return XK_End;
    case NamedKey::page_up:
      return XK_Prior;
    case NamedKey::page_down:
      return XK_Next;
    case NamedKey::up:
      return XK_Up;
    case NamedKey::down:
      return XK_Down;
    case NamedKey::left:
      return XK_Left;
    case NamedKey::right:
      return XK_Right;
    case NamedKey::f1:
      return XK_F1;
    case NamedKey::f2:
      return XK_F2;
    case NamedKey::f3:
      return XK_F3;
    case NamedKey::f4:
      return XK_F4;
    case NamedKey::f5:
      return XK_F5;
    case NamedKey::f6:
      return XK_F6;
    case NamedKey::f7:
      return XK_F7;
    case NamedKey::f8:
      return XK_F8;
    case NamedKey::f9:
      return XK_F9;
    case NamedKey::f10:
      return XK_F10;
    case NamedKey::f11:
      return XK_F11;
    case NamedKey::f12:
      return XK_F12;
  }
  return NoSymbol;
}

// The right-hand twin of a modifier, released together with it.
KeySym right_twin(KeySym keysym) {
  switch (keysym) {
    case XK_Alt_L:
      return XK_Alt_R;
    case XK_Control_L:
      return XK_Control_R;
    case XK_Shift_L:
      return XK_Shift_R;
    case XK_Super_L:
      return XK_Super_R;
    default:
      return NoSymbol;
  }
}

// The keysym that gives a character: Latin-1 characters are their own keysyms, line breaks and tabs are
// keys, other control characters give none, everything else is a Unicode keysym.
KeySym character_keysym(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return NoSymbol;
  if (c < 0x100) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000 | c);
}

class XTestInput : public InputSynthesis {
 public:
  explicit XTestInput(std::unique_ptr<Connection> connection) : x_(std::move(connection)) { load_keymap(); }

  ~XTestInput() override {
    Display* d = x_->display();
    for (auto code = held_.rbegin(); code != held_.rend(); ++code)
      XTestFakeKeyEvent(d, *code, False, CurrentTime);
    held_.clear();
    if (!remapped_.empty()) {
      XSync(d, False);
      std::this_thread::sleep_for(kRemapSettle);
      for (const auto& [code, original] : remapped_)
        set_mapping(code, original);
    }
    (void)x_->check();
  }

  Status move_mouse(std::int32_t x, std::int32_t y) override {
    XTestFakeMotionEvent(x_->display(), -1, x, y, CurrentTime);
    return x_->check();
  }

  Status button(MouseButton which, KeyAction action) override {
    const unsigned int number = which == MouseButton::right ? 3 : 1;
    if (action != KeyAction::release) XTestFakeButtonEvent(x_->display(), number, True, CurrentTime);
    if (action != KeyAction::press) XTestFakeButtonEvent(x_->display(), number, False, CurrentTime);
    return x_->check();
  }

  Status wheel(std::int32_t notches) override {
    if (notches == 0) return {};
    const unsigned int number = notches > 0 ? 5 : 4;
    const std::int64_t count =
        std::min<std::int64_t>(std::abs(static_cast<std::int64_t>(notches)), kMaxWheelNotches);
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(x_->display(), number, True, CurrentTime);
      XTestFakeButtonEvent(x_->display(), number, False, CurrentTime);
    }
    return x_->check();
  }

  Status text(std::string_view text) override {
    const std::u32string characters = utf8_decode(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
      if (characters[i] == U'\r' && i + 1 < characters.size() && characters[i + 1] == U'\n') continue;
      const KeySym keysym = character_keysym(characters[i]);
      if (keysym == NoSymbol) continue;
      KIVO_TRY(const Stroke stroke, stroke_for(keysym));
      press(stroke);
      release(stroke);
      XFlush(x_->display());
    }
    return x_->check();
  }

  Status key(const Key& key, KeyAction action) override {
    const KeySym keysym = std::holds_alternative<NamedKey>(key) ? named_keysym(std::get<NamedKey>(key))
                                                                : character_keysym(std::get<char32_t>(key));
    if (keysym == NoSymbol) return make_error("no keysym for the key '{}'", key_label(key));
    if (action == KeyAction::release && right_twin(keysym) != NoSymbol) {
      // A modifier is released on both sides, wherever the user holds it.
      for (KeySym side : {keysym, right_twin(keysym)}) {
        if (const KeyCode code = XKeysymToKeycode(x_->display(), side); code != 0) release_code(code);
      }
      return x_->check();
    }
    KIVO_TRY(const Stroke stroke, stroke_for(keysym));
    if (action != KeyAction::release) press(stroke);
    if (action != KeyAction::press) release(stroke);
    return x_->check();
  }

 private:
  // The key code that gives a keysym, and whether Shift must be down for it.
  struct Stroke {
    KeyCode code = 0;
    bool shift = false;
  };

  void load_keymap() {
    XDisplayKeycodes(x_->display(), &min_code_, &max_code_);
    KeySym* map = XGetKeyboardMapping(x_->display(), static_cast<KeyCode>(min_code_),
                                      max_code_ - min_code_ + 1, &per_code_);
    if (map == nullptr) return;
    keymap_.assign(map, map + static_cast<std::size_t>(max_code_ - min_code_ + 1) * per_code_);
    XFree(map);
    for (int code = min_code_; code <= max_code_; ++code) {
      const KeySym* syms = code_syms(code);
      if (std::all_of(syms, syms + per_code_, [](KeySym s) { return s == NoSymbol; }))
        spare_.push_back(static_cast<KeyCode>(code));
    }
    // Take spare codes from the top: the low ones are where keyboards' real keys sit.
    std::reverse(spare_.begin(), spare_.end());
  }

  const KeySym* code_syms(int code) const {
    return keymap_.data() + static_cast<std::size_t>(code - min_code_) * per_code_;
  }

  Result<Stroke> stroke_for(KeySym keysym) {
    // The first two entries of a code are its first group without and with Shift.
    for (int level = 0; level < std::min(per_code_, 2); ++level) {
      for (int code = min_code_; code <= max_code_; ++code) {
        if (code_syms(code)[level] == keysym) return Stroke{static_cast<KeyCode>(code), level == 1};
      }
    }
    KIVO_TRY(const KeyCode code, map_spare(keysym));
    return Stroke{code, false};
  }

  // Maps a spare key code to `keysym` (on both levels) for the rest of the operation.
  Result<KeyCode> map_spare(KeySym keysym) {
    if (keymap_.empty() || per_code_ < 1) return Error("the keyboard mapping cannot be read");
    if (next_spare_ == spare_.size()) {
      if (spare_.empty()) return Error("the keymap has no free key code to map a character on");
      // Every spare code is in use: let clients read the keystrokes sent so far, then map them afresh.
      XSync(x_->display(), False);
      std::this_thread::sleep_for(kRemapSettle);
      next_spare_ = 0;
    }
    const KeyCode code = spare_[next_spare_++];
    if (!remapped_.count(code)) remapped_[code].assign(code_syms(code), code_syms(code) + per_code_);
    std::vector<KeySym> syms(static_cast<std::size_t>(per_code_), NoSymbol);
    syms[0] = keysym;
    if (per_code_ > 1) syms[1] = keysym;
    set_mapping(code, syms);
    XSync(x_->display(), False);
    return code;
  }

  void set_mapping(KeyCode code, const std::vector<KeySym>& syms) {
    XChangeKeyboardMapping(x_->display(), code, per_code_, const_cast<KeySym*>(syms.data()), 1);
    std::copy(syms.begin(), syms.end(),
              keymap_.begin() + static_cast<std::ptrdiff_t>(code - min_code_) * per_code_);
  }

  void press(const Stroke& stroke) {
    if (stroke.shift) {
      if (const KeyCode shift = XKeysymToKeycode(x_->display(), XK_Shift_L); shift != 0) press_code(shift);
    }
    press_code(stroke.code);
  }

  void release(const Stroke& stroke) {
    release_code(stroke.code);
    if (stroke.shift) {
      if (const KeyCode shift = XKeysymToKeycode(x_->display(), XK_Shift_L); shift != 0) release_code(shift);
    }
  }

  void press_code(KeyCode code) {
    XTestFakeKeyEvent(x_->display(), code, True, CurrentTime);
    held_.push_back(code);
  }

  void release_code(KeyCode code) {
    XTestFakeKeyEvent(x_->display(), code, False, CurrentTime);
    held_.erase(std::remove(held_.begin(), held_.end(), code), held_.end());
  }

  std::unique_ptr<Connection> x_;
  int min_code_ = 0;
  int max_code_ = 0;
  int per_code_ = 0;
  std::vector<KeySym> keymap_;
  std::vector<KeyCode> spare_;
  std::size_t next_spare_ = 0;
  std::map<KeyCode, std::vector<KeySym>> remapped_;  // with their original keysyms
  std::vector<KeyCode> held_;
};

}  // namespace

Result<std::unique_ptr<InputSynthesis>> open_input() {
  KIVO_TRY(auto connection, Connection::open());
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(connection->display(), &event_base, &error_base, &major, &minor)) {
    return Error(std::string(kInputInitFailed), Error("the X server has no XTEST extension"));
  }
  return std::unique_ptr<InputSynthesis>(new XTestInput(std::move(connection)));
}

}  // namespace kivo::x11
