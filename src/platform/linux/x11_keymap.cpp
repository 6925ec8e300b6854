/*
 * Holds a local copy of the server's keyboard map and finds which key code, group and modifiers
 * give a keysym or a character. Reading it builds two sorted lookups and a list of codes that
 * carry nothing, and picks the key type those spare codes will use. A search takes candidate
 * places from a lookup and accepts one only after translating it back to the wanted keysym. Edits
 * to spare codes change the local copy alone until they are sent, and they do not enter the
 * lookups, so a search does not find keysyms put there.
 */
#include "platform/linux/x11_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>
#include <utility>

namespace kivo::x11 {

std::optional<char32_t> keysym_char(KeySym keysym) {
  // Function, keypad, modifier and dead keys (0xfe00-0xffff) type no character of their own.
  if (keysym >= 0xfe00 && keysym <= 0xffff) return std::nullopt;
  // Zero means that the keysym has no character. Control characters are refused as well, so the
  // character index holds none.
  const std::uint32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
  if (c == 0 || c < 0x20 || (c >= 0x7f && c < 0xa0)) return std::nullopt;
  return static_cast<char32_t>(c);
}

KeySym char_keysym(char32_t c) {
  const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
  // The keysym is used only if it leads back to the same character. Otherwise the Unicode form is
  // built: U+1F600 becomes 0x0101F600.
  if (keysym != XKB_KEY_NoSymbol && keysym_char(keysym) == c) return keysym;
  return static_cast<KeySym>(0x01000000 | c);
}

Result<LockState> read_lock_state(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
    return Error("the keyboard's state cannot be read");
  // Only the locked parts are taken, not keys held down or latched, because locks are what the
  // input code sets and puts back.
  return LockState{state.locked_group, state.locked_mods};
}

Result<Keymap> Keymap::read(Display* display) {
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
    return Error("the X server has no XKB extension");
  // The modifier maps are fetched along with types and keysyms because index() needs them to tell
  // a free code from a modifier key without keysyms.
  XkbDescPtr xkb = XkbGetMap(
      display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbVirtualModMapMask, XkbUseCoreKbd);
  if (xkb == nullptr || xkb->map == nullptr) {
    if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
    return Error("the keyboard mapping cannot be read");
  }
  // find_among() reads the number of groups from the controls, so a map without them is refused.
  if (XkbGetControls(display, XkbGroupsWrapMask, xkb) != Success || xkb->ctrls == nullptr) {
    XkbFreeKeyboard(xkb, 0, True);
    return Error("the keyboard's controls cannot be read");
  }
  // From here the object owns the description and frees it; the failures above had to free it by
  // hand.
  Keymap keymap(xkb);
  keymap.index();
  keymap.choose_spare_type();
  return keymap;
}

Keymap::Keymap(XkbDescPtr xkb) : xkb_(xkb) {}

// The source is left with a null pointer, so that only one of the two destructors frees the
// description.
Keymap::Keymap(Keymap&& other) noexcept
    : xkb_(std::exchange(other.xkb_, nullptr)),
      spare_(std::move(other.spare_)),
      spare_entries_(std::move(other.spare_entries_)),
      spare_type_(other.spare_type_),
      spare_levels_(std::move(other.spare_levels_)),
      by_keysym_(std::move(other.by_keysym_)),
      by_char_(std::move(other.by_char_)) {}

Keymap::~Keymap() {
  if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
}

void Keymap::index() {
  // Runs downwards, so the spare codes are listed, and later used, from the highest one.
  for (int code = xkb_->max_key_code; code >= xkb_->min_key_code; --code) {
    const auto key = static_cast<KeyCode>(code);
    const bool modifier = xkb_->map->modmap != nullptr && xkb_->map->modmap[code] != 0;
    const bool virtual_modifier =
        xkb_->server != nullptr && xkb_->server->vmodmap != nullptr && xkb_->server->vmodmap[code] != 0;
    // A code without keysyms that is bound to a modifier is not spare: a character put on it would
    // act as that modifier too.
    if (XkbKeyNumSyms(xkb_, code) == 0 && !modifier && !virtual_modifier) {
      spare_.push_back(key);
      const XkbSymMapRec& entry = xkb_->map->key_sym_map[code];
      // Kept so that clear_spare() can put back the entry exactly as it was read.
      SpareEntry& saved = spare_entries_[key];
      std::copy(entry.kt_index, entry.kt_index + XkbNumKbdGroups, saved.kt_index);
      saved.group_info = entry.group_info;
      saved.width = entry.width;
      continue;
    }
    for (int group = 0; group < XkbKeyNumGroups(xkb_, code); ++group) {
      for (int level = 0; level < XkbKeyGroupWidth(xkb_, code, group); ++level) {
        const KeySym keysym = XkbKeySymEntry(xkb_, code, level, group);
        if (keysym == NoSymbol) continue;
        const Place place{key, group, level, keysym};
        by_keysym_[keysym].push_back(place);
        if (const auto c = keysym_char(keysym)) by_char_[*c].push_back(place);
      }
    }
  }
  // Lower levels first, then lower key codes (the keyboard's main block before the extra keys).
  const auto order = [](const Place& a, const Place& b) {
    // A place on the first level of code 90 comes before one on the second level of code 10.
    return std::tie(a.level, a.code, a.group) < std::tie(b.level, b.code, b.group);
  };
  for (auto& [keysym, places] : by_keysym_)
    std::sort(places.begin(), places.end(), order);
  for (auto& [c, places] : by_char_)
    std::sort(places.begin(), places.end(), order);
}

namespace {

// The level a key type gives for the modifiers `mods`: its first active entry that matches them exactly (on
// the type's own modifiers), else the first level.
int type_level(const XkbKeyTypeRec& type, unsigned mods) {
  // Modifiers the type does not use are ignored: for a type that knows only Shift, Shift with
  // Control counts as Shift.
  mods &= type.mods.mask;
  for (int i = 0; i < type.map_count; ++i) {
    if (type.map[i].active && type.map[i].mods.mask == mods) return type.map[i].level;
  }
  return 0;
}

}  // namespace

void Keymap::choose_spare_type() {
  for (int index = 0; index < xkb_->map->num_types; ++index) {
    const XkbKeyTypeRec& type = xkb_->map->types[index];
    // Only a type with more levels than the best so far goes on, so the first of equals wins. One
    // that depends on any modifier outside kLevelModifiers is passed over.
    if (type.num_levels <= spare_levels_.size() || (type.mods.mask & ~kLevelModifiers) != 0) continue;
    // Every level must be selected by some set of the level modifiers.
    std::vector<std::optional<unsigned>> levels(type.num_levels);
    // Tries every subset of the level modifiers and keeps the smallest for each level. A two-level
    // type switched by Shift ends with no modifier for level 0 and Shift for level 1.
    for (unsigned mods = 0; mods <= kLevelModifiers; ++mods) {
      if ((mods & ~kLevelModifiers) != 0) continue;
      auto& found = levels[static_cast<std::size_t>(type_level(type, mods))];
      if (!found || std::popcount(mods) < std::popcount(*found)) found = mods;
    }
    // A level that no subset reaches would be a slot that cannot be typed.
    if (std::any_of(levels.begin(), levels.end(), [](const auto& mods) { return !mods; })) continue;
    spare_type_ = index;
    spare_levels_.clear();
    for (const auto& mods : levels)
      spare_levels_.push_back(*mods);
  }
}

// Works on the local copy, without asking the server, so it also sees edits that were not sent
// yet.
KeySym Keymap::translate(KeyCode code, unsigned mods, int group) const {
  unsigned consumed = 0;
  KeySym keysym = NoSymbol;
  if (!XkbTranslateKeyCode(xkb_, code, XkbBuildCoreState(mods, group), &consumed, &keysym)) return NoSymbol;
  return keysym;
}

std::vector<unsigned> Keymap::level_modifiers(KeyCode code, int group, int level) const {
  std::vector<unsigned> sets;
  // A type falls back to its first level when no entry matches, so no modifiers at all is worth
  // trying even without an entry for it.
  if (level == 0) sets.push_back(0);
  const XkbKeyTypePtr type = XkbKeyKeyType(xkb_, code, group);
  for (int i = 0; type != nullptr && i < type->map_count; ++i) {
    const XkbKTMapEntryRec& entry = type->map[i];
    if (!entry.active || entry.level != level || (entry.mods.mask & ~kLevelModifiers) != 0) continue;
    sets.push_back(entry.mods.mask);
  }
  // Fewest modifiers first, then the lower mask: Shift (1), Lock (2), Shift with Lock (3). Equal
  // sets end up side by side, which the removal of duplicates below relies on.
  std::sort(sets.begin(), sets.end(), [](unsigned a, unsigned b) {
    return std::popcount(a) != std::popcount(b) ? std::popcount(a) < std::popcount(b) : a < b;
  });
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  return sets;
}

std::optional<Stroke> Keymap::find_among(const std::vector<Place>& places, int group, unsigned kept) const {
  // The stroke brings its own typing modifiers, so only the other locks, such as Num Lock, take
  // part in the trial.
  kept &= ~kTypingModifiers;
  // In the group in effect (a key with fewer groups wraps it into its own).
  for (const Place& place : places) {
    for (unsigned mods : level_modifiers(place.code, place.group, place.level)) {
      // The trial uses the wanted group, not the place's own, so a key with a single group is
      // accepted in every group. It also drops sets that a kept modifier would turn into another
      // keysym.
      if (translate(place.code, kept | mods, group) == place.keysym) return Stroke{place.code, group, mods};
    }
  }
  // In another group of the keyboard, which is locked for the key.
  const int groups = xkb_->ctrls->num_groups;
  for (const Place& place : places) {
    // The current group was tried above, and a group beyond the keyboard's count cannot be locked.
    if (place.group == group || place.group >= groups) continue;
    for (unsigned mods : level_modifiers(place.code, place.group, place.level)) {
      if (translate(place.code, kept | mods, place.group) == place.keysym)
        return Stroke{place.code, place.group, mods};
    }
  }
  return std::nullopt;
}

std::optional<Stroke> Keymap::find_char(char32_t c, int group, unsigned kept) const {
  const auto it = by_char_.find(c);
  if (it == by_char_.end()) return std::nullopt;
  return find_among(it->second, group, kept);
}

std::optional<Stroke> Keymap::find_keysym(KeySym keysym, int group, unsigned kept) const {
  const auto it = by_keysym_.find(keysym);
  if (it == by_keysym_.end()) return std::nullopt;
  return find_among(it->second, group, kept);
}

std::optional<Stroke> Keymap::find_key_as_is(KeySym keysym, const LockState& now) const {
  const auto it = by_keysym_.find(keysym);
  if (it == by_keysym_.end()) return std::nullopt;
  for (const Place& place : it->second) {
    // All present locks count here, Caps Lock included, since the stroke is marked to be sent
    // without changing any of them.
    if (translate(place.code, now.locked_mods, now.group) == keysym)
      return Stroke{place.code, now.group, 0, true};
  }
  return std::nullopt;
}

void Keymap::put_on_spare(KeyCode code, const std::vector<KeySym>& levels) {
  const auto width = static_cast<int>(spare_levels_.size());
  KeySym* syms = XkbResizeKeySyms(xkb_, code, width);
  // Levels beyond the given list become NoSymbol, so nothing of an earlier use remains.
  for (int level = 0; level < width; ++level)
    syms[level] = static_cast<std::size_t>(level) < levels.size() ? levels[level] : NoSymbol;
  XkbSymMapRec& entry = xkb_->map->key_sym_map[code];
  entry.kt_index[0] = static_cast<unsigned char>(spare_type_);
  entry.group_info = XkbSetNumGroups(0, 1);
  entry.width = static_cast<unsigned char>(width);
}

// Does nothing for a code that index() did not record as spare, which keeps the user's real keys
// from being emptied.
void Keymap::clear_spare(KeyCode code) {
  const auto it = spare_entries_.find(code);
  if (it == spare_entries_.end()) return;
  XkbResizeKeySyms(xkb_, code, 0);
  XkbSymMapRec& entry = xkb_->map->key_sym_map[code];
  std::copy(it->second.kt_index, it->second.kt_index + XkbNumKbdGroups, entry.kt_index);
  entry.group_info = it->second.group_info;
  entry.width = it->second.width;
}

Status Keymap::send_keys(Display* display, KeyCode first, KeyCode last) {
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = first;
  // Both ends are included: codes 93 to 97 make 5. Callers must pass first no higher than last.
  changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
  if (!XkbChangeMap(display, xkb_, &changes)) return Error("the keyboard mapping cannot be changed");
  return {};
}

}  // namespace kivo::x11
