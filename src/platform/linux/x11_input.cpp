/*
 * Turns pointer, wheel, key and text requests into XTEST events on one X connection. The first key
 * or text request reads the keymap and lock state; each later stroke is looked up there or placed
 * on a spare key code, and the group and locks it needs are set before its key event goes out. A
 * text that has begun to type puts these changes back before it returns, while key presses leave
 * them in place, so that the separate calls of one combination share them until the next text or
 * the destructor. The stored keyboard state mirrors what the server was told, so code that changes
 * one must change the other.
 */
#include "platform/linux/x11_input.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_key_target.h"
#include "platform/linux/x11_keymap.h"
#include "platform/platform.h"
#include "platform/typing_plan.h"
#include "util/utf8.h"

namespace kivo::x11 {
namespace {

// Modifiers map to their left-hand key; key() adds the right-hand one through right_twin() on a
// release.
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
  // The keymap's index leaves NoSymbol out, so a value outside the enumeration ends in key()'s "no
  // such key" error.
  return NoSymbol;
}

// The right-hand twin of a modifier, released together with it.
KeySym right_twin(KeySym keysym) {
  // NoSymbol doubles as the answer "not a modifier", which key() tests before it releases both
  // sides.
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

// A character as a message names it: 'ж' (U+0436), or only its code for one that does not print.
std::string describe_char(char32_t c) {
  std::string text;
  // Control characters (below U+0020, and U+007F to U+009F) are left out of the message: U+0007
  // gives only "(U+0007)".
  if (c >= 0x20 && !(c >= 0x7f && c < 0xa0)) {
    text += '\'';
    utf8_append(text, c);
    text += "' ";
  }
  return text + fmt::format("(U+{:04X})", static_cast<std::uint32_t>(c));
}

// One key of a text: a line break written CR LF is one Return for two characters.
struct Unit {
  char32_t c = 0;
  // How many characters of the text this key accounts for; text() adds it to its count once the
  // key is sent.
  std::size_t chars = 1;
};

// Keys that are down carry over from one key() call to the next, as do the locks and spare codes
// set for them, so one instance has to live through a whole combination.
class XTestInput : public InputSynthesis {
 public:
  explicit XTestInput(std::unique_ptr<Connection> connection) : x_(std::move(connection)) {}

  ~XTestInput() override {
    if (!x_->lost()) {
      // Keys still down go up in reverse order of their presses: with Control pressed before C, C
      // is released while Control is still held, as a user would do it.
      for (auto code = held_.rbegin(); code != held_.rend(); ++code)
        XTestFakeKeyEvent(x_->display(), *code, False, CurrentTime);
      held_.clear();
      (void)restore();
    }
    (void)x_->check();
  }

  Status move_mouse(std::int32_t x, std::int32_t y) override {
    // Screen -1 means the screen the pointer is on now.
    XTestFakeMotionEvent(x_->display(), -1, x, y, CurrentTime);
    return x_->check();
  }

  Status button(MouseButton which, KeyAction action) override {
    // X numbers the left button 1 and the right button 3.
    const unsigned int number = which == MouseButton::right ? 3 : 1;
    // An action that is neither press nor release passes both tests and so makes a full click.
    if (action != KeyAction::release) XTestFakeButtonEvent(x_->display(), number, True, CurrentTime);
    if (action != KeyAction::press) XTestFakeButtonEvent(x_->display(), number, False, CurrentTime);
    return x_->check();
  }

  Status wheel(std::int32_t notches) override {
    if (notches == 0) return {};
    const unsigned int number = notches > 0 ? 5 : 4;
    // Widened to 64 bits first, because the absolute value of the lowest 32-bit number does not
    // fit in 32 bits. A turn of -3 gives three clicks of button 4 (up), and 5000 is cut to 1000
    // clicks of button 5 (down).
    const std::int64_t count =
        std::min<std::int64_t>(std::abs(static_cast<std::int64_t>(notches)), kMaxWheelNotches);
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(x_->display(), number, True, CurrentTime);
      XTestFakeButtonEvent(x_->display(), number, False, CurrentTime);
    }
    return x_->check();
  }

  // Runs in three passes: split the text into units, find a stroke or a needed keysym for each,
  // then send them. Errors of the first two passes return before any key or mapping change is
  // sent; later ones go through failed(), which restores the keyboard and tells how far the text
  // got.
  Result<std::size_t> text(std::string_view text, const StopRequested& stop) override {
    KIVO_TRY(Keyboard * kb, keyboard());
    std::vector<Unit> units;
    const std::u32string characters = utf8_decode(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
      // "a\r\nb" becomes three units that count 1, 2 and 1 characters, so typing it whole returns
      // 4. A lone CR or LF is a unit of its own.
      if (characters[i] == U'\r' && i + 1 < characters.size() && characters[i + 1] == U'\n') {
        units.push_back({U'\n', 2});
        ++i;
      } else {
        units.push_back({characters[i], 1});
      }
    }

    // Every character is placed before the first key goes: one that cannot be typed fails the whole text.
    std::vector<std::optional<Stroke>> strokes(units.size());
    // For each unit either strokes[i] or needs[i] is set once the loop below has finished, never
    // both.
    std::vector<std::optional<std::uint32_t>> needs(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char32_t c = units[i].c;
      if (c == U'\n' || c == U'\r' || c == U'\t') {
        const KeySym keysym = c == U'\t' ? XK_Tab : XK_Return;
        // Looked up by keysym, because keysym_char() gives no character for Return or Tab and the
        // character index therefore lacks them.
        strokes[i] = kb->keymap.find_keysym(keysym, kb->now.group, kb->kept);
        if (!strokes[i])
          return make_error("cannot type {}: the keyboard has no {} key (nothing was typed)",
                            describe_char(c), c == U'\t' ? "Tab" : "Return");
      } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
        return make_error("cannot type {}: no key types this control character (nothing was typed)",
                          describe_char(c));
      } else if (auto stroke = kb->keymap.find_char(c, kb->now.group, kb->kept)) {
        strokes[i] = stroke;
      } else if (kb->keymap.spare_codes().empty()) {
        return make_error(
            "cannot type {}: no key of the keyboard gives it and no free key code is left to put it on "
            "(nothing was typed)",
            describe_char(c));
      } else {
        // Left to the slot plan: the character goes on a spare code shortly before it is typed.
        needs[i] = static_cast<std::uint32_t>(char_keysym(c));
      }
    }
    const SlotPlan plan = plan_slots(needs, slot_count());

    Display* d = x_->display();
    std::size_t typed = 0;
    // The reason, and how far the text got.
    const auto failed = [&](const Error& why) {
      (void)restore();
      std::string message =
          fmt::format("{}; {} of {} characters were typed", why.message(), typed, characters.size());
      return why.cause() ? Error(std::move(message), *why.cause()) : Error(std::move(message));
    };
    // Starts true because this text has sent nothing yet, so the first piece begins without a
    // wait.
    bool handled = true;  // the target has handled every key sent so far
    const auto wait_for_target = [&]() -> Status {
      if (handled) return {};
      // Comes before target(), which may run KeyTarget::find(), and that has to start with no X
      // error pending.
      KIVO_TRY_STATUS(x_->check());
      // An outcome that is only assumed is accepted; the text fails only when a target that could
      // prove it stays silent.
      if (target().wait_until_handled(kKeyTargetWait) == KeyTarget::Handled::not_answering)
        return Error("the focused window did not take the keys in time");
      handled = true;
      return {};
    };
    // Index of the next change to make. It only moves forward, so the plan's changes must be in
    // rising order of the unit they precede.
    std::size_t change = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (i % kTypingPiece == 0) {
        if (auto waited = wait_for_target(); !waited) return failed(waited.error());
        // A stop is asked for before units 0, 50, 100 and so on. It is not an error: the code
        // after the loop restores the keyboard and returns the count so far.
        if (stop && stop()) break;
      }
      if (change < plan.changes.size() && plan.changes[change].at == i) {
        // While the spare codes are empty, no key on its way depends on them. Once they hold
        // keysyms, a change made too early would turn keys already sent into other characters.
        if (kb->mapped) {
          if (auto waited = wait_for_target(); !waited) return failed(waited.error());
        }
        if (auto set = set_slots(plan.changes[change].slots); !set) return failed(set.error());
        ++change;
      }
      // Built only now, because slot_stroke() takes the group in effect at this moment and so
      // spares a group switch.
      const Stroke stroke = strokes[i] ? *strokes[i] : slot_stroke(*plan.slot_of[i]);
      apply(stroke);
      XTestFakeKeyEvent(d, stroke.code, True, CurrentTime);
      XTestFakeKeyEvent(d, stroke.code, False, CurrentTime);
      handled = false;
      typed += units[i].chars;
    }
    if (auto sent = x_->check(); !sent) return failed(sent.error());
    if (auto restored = restore(); !restored) return failed(restored.error());
    return typed;
  }

  Status key(const Key& key, KeyAction action) override {
    KIVO_TRY(Keyboard * kb, keyboard());
    // A release goes to the very code the press went down on. A fresh lookup could choose another
    // one, since the group and locks may have changed, and the first key would stay down.
    if (action == KeyAction::release) {
      if (const auto it = pressed_.find(key); it != pressed_.end()) {
        release_code(it->second);
        pressed_.erase(it);
        return x_->check();
      }
    }
    if (const auto* named = std::get_if<NamedKey>(&key)) {
      const KeySym keysym = named_keysym(*named);
      // Reached only when no press of this modifier is recorded here. A side for which no key is
      // found is skipped without an error.
      if (action == KeyAction::release && right_twin(keysym) != NoSymbol) {
        // A modifier is released on both sides, wherever the user holds it.
        for (KeySym side : {keysym, right_twin(keysym)}) {
          if (const auto stroke = find_named(side)) release_code(stroke->code);
        }
        return x_->check();
      }
      const auto stroke = find_named(keysym);
      if (!stroke) return make_error("the keyboard has no {} key", key_label(key));
      return strike(key, *stroke, action);
    }
    const char32_t c = std::get<char32_t>(key);
    auto stroke = kb->keymap.find_char(c, kb->now.group, kb->kept);
    if (!stroke) {
      if (action == KeyAction::release) return {};  // never pressed here: nothing to let go
      // Slots are counted upward and freed only by restore(): with 3 spare codes of 2 levels, the
      // seventh such press fails. Without spare codes both sides are 0, so this test also keeps
      // slot_code() from dividing by zero.
      if (combo_slots_ == slot_count())
        return make_error("cannot press {}: no key of the keyboard gives it and no free key code is left",
                          describe_char(c));
      const std::size_t slot = combo_slots_++;
      KIVO_TRY_STATUS(set_slots({{slot, static_cast<std::uint32_t>(char_keysym(c))}}));
      stroke = slot_stroke(slot);
    }
    return strike(key, *stroke, action);
  }

 private:
  struct Keyboard {
    Keymap keymap;
    LockState original;  // when the operation began, put back at its end
    LockState now;       // as this operation has set it
    unsigned kept = 0;   // the locked modifiers that stay as they are (Num Lock, ...)
    // What each spare code (as keymap.spare_codes() lists them) holds on its levels.
    std::vector<std::vector<KeySym>> spare_syms;
    bool mapped = false;  // some spare code holds keysyms
  };

  // Reads the keyboard once and keeps it for the life of the instance. After a failed read
  // keyboard_ stays empty, so the next call tries again. The private helpers that use keyboard_
  // directly rely on this having succeeded.
  Result<Keyboard*> keyboard() {
    if (!keyboard_) {
      Display* d = x_->display();
      KIVO_TRY(Keymap keymap, Keymap::read(d));
      KIVO_TRY(const LockState state, read_lock_state(d));
      std::vector<std::vector<KeySym>> empty(keymap.spare_codes().size(),
                                             std::vector<KeySym>(keymap.spare_levels().size(), NoSymbol));
      // With Caps Lock and Num Lock both on, kept holds Num Lock but not Caps Lock, which each
      // stroke sets as it needs.
      keyboard_.emplace(Keyboard{std::move(keymap), state, state, state.locked_mods & ~kTypingModifiers,
                                 std::move(empty), false});
    }
    return &*keyboard_;
  }

  KeyTarget& target() {
    if (!target_) target_.emplace(KeyTarget::find(*x_));
    return *target_;
  }

  // Prefers a key that already gives the keysym under the present locks, since then a named key
  // disturbs nothing. Otherwise the usual search may ask for another group or other modifiers.
  std::optional<Stroke> find_named(KeySym keysym) const {
    if (auto stroke = keyboard_->keymap.find_key_as_is(keysym, keyboard_->now)) return stroke;
    return keyboard_->keymap.find_keysym(keysym, keyboard_->now.group, keyboard_->kept);
  }

  // Sets the group and the lock modifiers the stroke needs; only what differs is sent.
  void apply(const Stroke& stroke) {
    // Such a stroke was found under the current locks. Its mods are 0, so going on would clear a
    // Caps Lock that is on.
    if (stroke.as_is) return;
    Keyboard& kb = *keyboard_;
    const unsigned want = kb.kept | stroke.mods;
    // For example, with Caps Lock locked and a stroke that needs Shift, the two sets differ in
    // both bits: one request locks Shift and unlocks Caps Lock, while modifiers outside
    // kTypingModifiers stay untouched.
    if (((want ^ kb.now.locked_mods) & kTypingModifiers) != 0) {
      XkbLockModifiers(x_->display(), XkbUseCoreKbd, kTypingModifiers, want & kTypingModifiers);
      kb.now.locked_mods = (kb.now.locked_mods & ~kTypingModifiers) | (want & kTypingModifiers);
    }
    if (stroke.group != kb.now.group) {
      XkbLockGroup(x_->display(), XkbUseCoreKbd, static_cast<unsigned>(stroke.group));
      kb.now.group = stroke.group;
    }
  }

  // The locks must be right before the key goes down. A click passes through both halves and
  // leaves nothing in pressed_.
  Status strike(const Key& key, const Stroke& stroke, KeyAction action) {
    if (action != KeyAction::release) {
      apply(stroke);
      press_code(stroke.code);
      pressed_[key] = stroke.code;
    }
    if (action != KeyAction::press) {
      release_code(stroke.code);
      pressed_.erase(key);
    }
    return x_->check();
  }

  // Slots: each level of each spare code.
  std::size_t slot_count() const {
    return keyboard_->keymap.spare_codes().size() * keyboard_->keymap.spare_levels().size();
  }

  // Slot numbers go through the first level of every spare code before the next level: the low slots need
  // no modifier.
  std::size_t slot_code(std::size_t slot) const { return slot % keyboard_->keymap.spare_codes().size(); }
  // With 10 spare codes, slot 3 is the first level of the code at index 3, and slot 13 is the
  // second level of that same code.
  std::size_t slot_level(std::size_t slot) const { return slot / keyboard_->keymap.spare_codes().size(); }

  Stroke slot_stroke(std::size_t slot) const {
    const Keymap& keymap = keyboard_->keymap;
    // A spare code has one group, which every group of the keyboard wraps into.
    return Stroke{keymap.spare_codes()[slot_code(slot)], keyboard_->now.group,
                  keymap.spare_levels()[slot_level(slot)]};
  }

  // Puts keysyms on slots with one mapping change.
  Status set_slots(const std::vector<std::pair<std::size_t, std::uint32_t>>& slots) {
    Keyboard& kb = *keyboard_;
    const auto& codes = kb.keymap.spare_codes();
    // An empty range to begin with (first above last); each code widens it, and an empty list
    // leaves it so.
    KeyCode first = 255, last = 0;
    for (const auto& [slot, keysym] : slots) {
      // The whole row of levels is handed on, because put_on_spare() rewrites every level of the
      // code; passing only the new keysym would wipe its neighbour.
      std::vector<KeySym>& held = kb.spare_syms[slot_code(slot)];
      held[slot_level(slot)] = keysym;
      const KeyCode code = codes[slot_code(slot)];
      kb.keymap.put_on_spare(code, held);
      first = std::min(first, code);
      last = std::max(last, code);
    }
    if (first > last) return {};
    // Set before the request, so that restore() cleans up even when sending fails.
    kb.mapped = true;
    // Codes that lie between the first and the last are sent too, with what the local keymap holds
    // for them.
    KIVO_TRY_STATUS(kb.keymap.send_keys(x_->display(), first, last));
    return x_->check();
  }

  // Puts the lock modifiers and the group back as they were, then, once the target has handled the keys
  // typed on them, empties the spare codes.
  Status restore() {
    // No keyboard was read, so no lock or mapping was changed.
    if (!keyboard_) return {};
    if (x_->lost()) return Error("the X server went away");
    Keyboard& kb = *keyboard_;
    Display* d = x_->display();
    if (((kb.now.locked_mods ^ kb.original.locked_mods) & kTypingModifiers) != 0)
      XkbLockModifiers(d, XkbUseCoreKbd, kTypingModifiers, kb.original.locked_mods & kTypingModifiers);
    if (kb.now.group != kb.original.group)
      XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(kb.original.group));
    // Makes a second call harmless: it finds no difference in the locks and sends nothing for
    // them.
    kb.now = kb.original;
    KIVO_TRY_STATUS(x_->check());
    if (!kb.mapped) return {};
    (void)target().wait_until_handled(kKeyTargetWait);
    const auto& codes = kb.keymap.spare_codes();
    KeyCode first = 255, last = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      std::vector<KeySym>& held = kb.spare_syms[i];
      // Codes that were never filled stay out of the range where possible.
      if (std::all_of(held.begin(), held.end(), [](KeySym keysym) { return keysym == NoSymbol; })) continue;
      kb.keymap.clear_spare(codes[i]);
      std::fill(held.begin(), held.end(), NoSymbol);
      first = std::min(first, codes[i]);
      last = std::max(last, codes[i]);
    }
    kb.mapped = false;
    // Every slot is empty again, so combinations start over from slot 0.
    combo_slots_ = 0;
    if (first <= last) KIVO_TRY_STATUS(kb.keymap.send_keys(d, first, last));
    return x_->check();
  }

  void press_code(KeyCode code) {
    XTestFakeKeyEvent(x_->display(), code, True, CurrentTime);
    held_.push_back(code);
  }

  void release_code(KeyCode code) {
    XTestFakeKeyEvent(x_->display(), code, False, CurrentTime);
    // Removes every entry of the code, so a key pressed twice counts as up after one release. A
    // code that is not listed, such as a modifier the user holds, changes nothing here.
    held_.erase(std::remove(held_.begin(), held_.end(), code), held_.end());
  }

  // Declared first and so destroyed last: target_ keeps a reference to the connection.
  std::unique_ptr<Connection> x_;
  std::optional<Keyboard> keyboard_;  // read at the first key
  std::optional<KeyTarget> target_;   // found when first needed
  // Codes that are down, in the order of their presses, which the destructor walks backwards.
  std::vector<KeyCode> held_;
  std::map<Key, KeyCode> pressed_;  // the code each key of a combination went down on
  std::size_t combo_slots_ = 0;     // slots taken by keys of combinations
};

}  // namespace

Result<std::unique_ptr<InputSynthesis>> open_input() {
  KIVO_TRY(auto connection, Connection::open());
  int event_base, error_base, major, minor;
  // Checked before the instance exists, so its methods can send XTEST events without asking again.
  if (!XTestQueryExtension(connection->display(), &event_base, &error_base, &major, &minor)) {
    return Error(std::string(kInputInitFailed), Error("the X server has no XTEST extension"));
  }
  return std::unique_ptr<InputSynthesis>(new XTestInput(std::move(connection)));
}

}  // namespace kivo::x11
