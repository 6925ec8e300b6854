// Shortcut texts: modifiers and one key joined by "+", in any letter case, with blanks around the parts
// ignored: "ctrl+alt+space", "Ctrl+Alt+KeyK", "Shift + F5", "super+Digit1". A key is named by its
// physical key code ("KeyK", "Digit1", "Space", "ArrowUp", "Backquote") or a short name ("k", "1",
// "space", "up", "`", "esc").
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/shortcut.h"
#include "util/text.h"

namespace kivo {
namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF, which bytes above 0x7f become where plain char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Expects a token that is already lower-cased, so "Ctrl" as typed would give nothing. Several
// spellings share one bit: "cmdorctrl" and its variants mean Control, while "cmd" alone means
// Super. An empty result is no error yet, as parse_shortcut then tries the token as a key.
std::optional<std::uint32_t> modifier_of(const std::string& token) {
  if (token == "ctrl" || token == "control" || token == "cmdorctrl" || token == "commandorcontrol" ||
      token == "cmdorcontrol" || token == "commandorctrl")
    return kModControl;
  if (token == "alt" || token == "option") return kModAlt;
  if (token == "shift") return kModShift;
  if (token == "super" || token == "meta" || token == "win" || token == "windows" || token == "cmd" ||
      token == "command")
    return kModSuper;
  return std::nullopt;
}

// Key codes that are not letters, digits, function or keypad digit keys, with their other names.
struct NamedKey {
  const char* code;
  // Unused places are nullptr and must be skipped before comparing. An alias is compared as it
  // stands with a lower-cased token, so it has to be written in lower case here; the code is
  // lowered for its comparison and keeps its capitals.
  std::array<const char*, 2> aliases;
};
// Both key_code_of and shortcut_key_codes walk this table, so an entry added here is accepted and
// listed at once. No name may contain "+", because parse_shortcut splits the text there.
constexpr NamedKey kNamedKeys[] = {
    {"Space", {"space", nullptr}},
    {"Enter", {"return", nullptr}},
    {"Tab", {nullptr, nullptr}},
    {"Escape", {"esc", nullptr}},
    {"Backspace", {nullptr, nullptr}},
    {"Delete", {"del", nullptr}},
    {"Insert", {"ins", nullptr}},
    {"Home", {nullptr, nullptr}},
    {"End", {nullptr, nullptr}},
    {"PageUp", {"pgup", nullptr}},
    {"PageDown", {"pgdn", nullptr}},
    {"ArrowUp", {"up", nullptr}},
    {"ArrowDown", {"down", nullptr}},
    {"ArrowLeft", {"left", nullptr}},
    {"ArrowRight", {"right", nullptr}},
    {"Backquote", {"`", nullptr}},
    {"Minus", {"-", nullptr}},
    {"Equal", {"=", nullptr}},
    {"BracketLeft", {"[", nullptr}},
    {"BracketRight", {"]", nullptr}},
    {"Backslash", {"\\", nullptr}},
    {"Semicolon", {";", nullptr}},
    {"Quote", {"'", nullptr}},
    {"Comma", {",", nullptr}},
    {"Period", {".", nullptr}},
    {"Slash", {"/", nullptr}},
    {"IntlBackslash", {nullptr, nullptr}},
    {"CapsLock", {nullptr, nullptr}},
    {"NumLock", {nullptr, nullptr}},
    {"ScrollLock", {nullptr, nullptr}},
    {"PrintScreen", {"print", nullptr}},
    {"Pause", {nullptr, nullptr}},
    {"ContextMenu", {"menu", nullptr}},
    {"NumpadAdd", {nullptr, nullptr}},
    {"NumpadSubtract", {nullptr, nullptr}},
    {"NumpadMultiply", {nullptr, nullptr}},
    {"NumpadDivide", {nullptr, nullptr}},
    {"NumpadDecimal", {nullptr, nullptr}},
    {"NumpadEnter", {nullptr, nullptr}},
    {"NumpadEqual", {nullptr, nullptr}},
    {"AudioVolumeUp", {"volumeup", nullptr}},
    {"AudioVolumeDown", {"volumedown", nullptr}},
    {"AudioVolumeMute", {"volumemute", nullptr}},
    {"MediaPlayPause", {"mediaplaypause", nullptr}},
    {"MediaStop", {nullptr, nullptr}},
    {"MediaTrackNext", {"medianexttrack", nullptr}},
    {"MediaTrackPrevious", {"mediaprevioustrack", nullptr}},
    {"MediaSelect", {nullptr, nullptr}},
    {"LaunchMail", {nullptr, nullptr}},
    {"LaunchApp1", {nullptr, nullptr}},
    {"LaunchApp2", {nullptr, nullptr}},
    {"BrowserBack", {nullptr, nullptr}},
    {"BrowserForward", {nullptr, nullptr}},
    {"BrowserRefresh", {nullptr, nullptr}},
    {"BrowserHome", {nullptr, nullptr}},
    {"BrowserSearch", {nullptr, nullptr}},
    {"BrowserStop", {nullptr, nullptr}},
    {"BrowserFavorites", {nullptr, nullptr}},
    {"NumpadComma", {nullptr, nullptr}},
    {"IntlRo", {nullptr, nullptr}},
    {"IntlYen", {nullptr, nullptr}},
    {"KanaMode", {nullptr, nullptr}},
    {"Convert", {nullptr, nullptr}},
    {"NonConvert", {nullptr, nullptr}},
    {"Lang1", {nullptr, nullptr}},
    {"Lang2", {nullptr, nullptr}},
    {"Help", {nullptr, nullptr}},
    {"Power", {nullptr, nullptr}},
    {"Sleep", {nullptr, nullptr}},
    {"WakeUp", {nullptr, nullptr}},
    {"Eject", {nullptr, nullptr}},
};

// Takes one or two digits without a leading zero, so "5" passes and "05" does not. The length
// limit also keeps the value at 99 or below, far from overflow. For "12" it goes 1, then 1 * 10 +
// 2 = 12.
bool is_number_in(std::string_view digits, int low, int high) {
  if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return false;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

// The key code named by a (lower-cased) token, or nothing.
std::optional<std::string> key_code_of(const std::string& token) {
  // std::toupper returns an int; without the cast fmt would print its number, and "k" would become
  // "Key75" instead of "KeyK".
  if (token.size() == 1 && token[0] >= 'a' && token[0] <= 'z')
    return fmt::format("Key{}", static_cast<char>(std::toupper(token[0])));
  if (token.size() == 1 && token[0] >= '0' && token[0] <= '9') return fmt::format("Digit{}", token);
  if (token.size() == 4 && token.rfind("key", 0) == 0 && token[3] >= 'a' && token[3] <= 'z')
    return fmt::format("Key{}", static_cast<char>(std::toupper(token[3])));
  if (token.size() == 6 && token.rfind("digit", 0) == 0 && token[5] >= '0' && token[5] <= '9')
    return fmt::format("Digit{}", token[5]);
  // The length test leaves the other keypad keys to the table: "numpad5" has 7 characters and
  // gives "Numpad5", while "numpadadd" has 9 and is looked up below.
  if (token.size() == 7 && token.rfind("numpad", 0) == 0 && token[6] >= '0' && token[6] <= '9')
    return fmt::format("Numpad{}", token[6]);
  // A lone "f" has already returned as KeyF. "f12" passes "12" and gives "F12"; "f25" is out of
  // range, matches no table entry either, and ends as nothing.
  if (token[0] == 'f' && is_number_in(std::string_view(token).substr(1), 1, 24))
    return fmt::format("F{}", token.substr(1));
  for (const auto& key : kNamedKeys) {
    if (token == lower(key.code)) return std::string(key.code);
    for (const char* alias : key.aliases) {
      if (alias != nullptr && token == alias) return std::string(key.code);
    }
  }
  return std::nullopt;
}

}  // namespace

// The letter, digit and function key ranges repeat those of key_code_of, so a range changed there
// must be changed here too. Digits and keypad digits alternate: Digit0, Numpad0, Digit1, Numpad1.
std::vector<std::string> shortcut_key_codes() {
  std::vector<std::string> codes;
  for (char c = 'A'; c <= 'Z'; ++c)
    codes.push_back(fmt::format("Key{}", c));
  for (char c = '0'; c <= '9'; ++c) {
    codes.push_back(fmt::format("Digit{}", c));
    codes.push_back(fmt::format("Numpad{}", c));
  }
  for (int f = 1; f <= 24; ++f)
    codes.push_back(fmt::format("F{}", f));
  for (const auto& key : kNamedKeys)
    codes.emplace_back(key.code);
  return codes;
}

// Walks the parts from left to right, trying each as a modifier and then as a key. "Ctrl+Alt+KeyK"
// sets bit 2, then bit 4, so modifiers is 6, and the last part gives the code "KeyK".
Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // At the last part the length is npos and substr takes the rest. After a trailing "+", as in
    // "ctrl+", start equals the text's size, which substr still allows; the part is then empty and
    // refused.
    const std::string_view part =
        trim_ascii(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (part.empty()) return make_error("unexpected empty part in shortcut \"{}\"", text);
    const std::string token = lower(part);
    // Tested before the lookups, so whatever follows a key is refused, a modifier ("k+ctrl") as
    // well as a second key ("a+b").
    if (have_key) {
      return make_error("shortcut \"{}\" must name its modifiers first and exactly one key last", text);
    }
    if (const auto modifier = modifier_of(token)) {
      // A repeated modifier sets the same bit again and does no harm: "ctrl+control+k" equals
      // "ctrl+k".
      shortcut.modifiers |= *modifier;
    } else if (auto code = key_code_of(token)) {
      shortcut.code = std::move(*code);
      have_key = true;
    } else {
      return make_error("couldn't recognize \"{}\" as a key", part);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached with modifiers alone, such as "ctrl+alt". The reverse is accepted: "F5" parses with
  // modifiers 0.
  if (!have_key) return make_error("shortcut \"{}\" has no key", text);
  return shortcut;
}

}  // namespace kivo
