// The keyboard as XKB describes it, read for one input operation: which key, layout group and level give a
// keysym or a character, and the spare key codes (no symbol, no modifier) on which characters that no key
// gives are put for the operation.
//
// A key event carries the keyboard's group and modifiers as they were when it was sent, and the receiving
// program looks its key code up in the keymap as the keymap is when it handles the event. So the group and
// the locked modifiers may change between two keys at will, but a key code's keysyms may change only once
// the target has handled every event sent with the old ones.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/x11_headers.h"
#include "util/error.h"

namespace kivo::x11 {

// The modifiers that select a level of a key (Shift, and the two that LevelThree and LevelFive usually
// stand for). Each character is typed with these locked as its level needs and Caps Lock cleared (both put
// back afterwards); Control, Alt, Super and Num Lock are never set for a character.
inline constexpr unsigned kLevelModifiers = ShiftMask | Mod3Mask | Mod5Mask;
inline constexpr unsigned kTypingModifiers = kLevelModifiers | LockMask;

// How one keysym is produced: the key code, pressed while `group` (0-based) is the keyboard's group and the
// locked modifiers are the kept ones (Num Lock, ...) with `mods` (from kLevelModifiers) and without Caps
// Lock. A stroke `as_is` is pressed in whatever group and lock state is in effect.
struct Stroke {
  KeyCode code = 0;
  int group = 0;
  unsigned mods = 0;
  bool as_is = false;
};

// The keyboard's group and locked modifiers.
struct LockState {
  int group = 0;
  unsigned locked_mods = 0;
  bool operator==(const LockState&) const = default;
};

// Where a keysym sits on the keyboard.
struct Place {
  KeyCode code = 0;
  int group = 0;
  int level = 0;
  KeySym keysym = NoSymbol;
};

class Keymap {
 public:
  // Reads the core keyboard's keymap. Error: the server has no usable XKB.
  static Result<Keymap> read(Display* display);
  Keymap(Keymap&& other) noexcept;
  Keymap& operator=(Keymap&&) = delete;
  Keymap(const Keymap&) = delete;
  ~Keymap();

  // The keysym key `code` gives with the modifiers `mods` in group `group`, before any Caps Lock case
  // conversion; NoSymbol for none.
  KeySym translate(KeyCode code, unsigned mods, int group) const;

  // A stroke for the character `c`, found among the keys whose keysym stands for it (never a keypad,
  // function or dead key): first one that gives it in `group`, then one in another group; lower levels
  // first. `kept` are the locked modifiers that stay in effect (Num Lock). None when no key gives it.
  std::optional<Stroke> find_char(char32_t c, int group, unsigned kept) const;

  // A stroke for `keysym`, as find_char finds one for a character.
  std::optional<Stroke> find_keysym(KeySym keysym, int group, unsigned kept) const;
  // A stroke `as_is` for `keysym`: a key that gives it in `now`, the state in effect.
  std::optional<Stroke> find_key_as_is(KeySym keysym, const LockState& now) const;

  // Key codes without any keysym or modifier, from the highest down (the low ones are where keyboards' own
  // keys sit).
  const std::vector<KeyCode>& spare_codes() const { return spare_; }
  // The modifiers (from kLevelModifiers) of each level a spare code gets: the levels of the keymap's key
  // type with the most levels that those modifiers alone select (four with Shift and AltGr's Mod5 on most
  // keyboards, else two with Shift).
  const std::vector<unsigned>& spare_levels() const { return spare_levels_; }

  // Gives spare code `code` the keysyms `levels` (one per spare level, NoSymbol for none) in one group, in
  // this copy.
  void put_on_spare(KeyCode code, const std::vector<KeySym>& levels);
  // Gives spare code `code` back its original empty entry, in this copy.
  void clear_spare(KeyCode code);
  // Sends this copy's entries of the codes from `first` to `last` to the server in one request: one
  // mapping change for every program on the desktop.
  Status send_keys(Display* display, KeyCode first, KeyCode last);

 private:
  explicit Keymap(XkbDescPtr xkb);
  void index();
  void choose_spare_type();
  // The modifier sets of kLevelModifiers that select `level` of the key's type in `group`, fewest first.
  std::vector<unsigned> level_modifiers(KeyCode code, int group, int level) const;
  // The first of `places` (each with the keysym it holds) that gives its keysym, in `group` first.
  std::optional<Stroke> find_among(const std::vector<Place>& places, int group, unsigned kept) const;

  XkbDescPtr xkb_ = nullptr;
  std::vector<KeyCode> spare_;
  struct SpareEntry {
    unsigned char kt_index[XkbNumKbdGroups];
    unsigned char group_info;
    unsigned char width;
  };
  std::map<KeyCode, SpareEntry> spare_entries_;
  int spare_type_ = XkbTwoLevelIndex;
  std::vector<unsigned> spare_levels_{0, ShiftMask};
  std::map<KeySym, std::vector<Place>> by_keysym_;
  std::map<char32_t, std::vector<Place>> by_char_;
};

// The character a keysym types, for the keysyms of characters only (none for function, keypad, dead and
// modifier keys, and for control characters).
std::optional<char32_t> keysym_char(KeySym keysym);

// The keysym that stands for the character `c` on a key (a legacy keysym where one exists, else the
// Unicode keysym).
KeySym char_keysym(char32_t c);

// The keyboard's group and locked modifiers now.
Result<LockState> read_lock_state(Display* display);

}  // namespace kivo::x11
