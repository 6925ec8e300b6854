/*
 * Turns the name of a physical key into an X11 keysym. Letters, digits and function keys are
 * worked out by arithmetic on the name; a name that fits none of those patterns goes on to a
 * linear scan of a fixed table. No state is kept and no display is asked, so a result does not
 * show that the current keyboard has such a key.
 */
#include "shell/gtk/key_codes.h"

#include <array>
#include <charconv>
#include <utility>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace kivo {
namespace {

struct Named {
  std::string_view code;
  unsigned long keysym;
};

// Matching is exact and case-sensitive, so "space" finds nothing. An entry of two or three
// characters starting with F would never be reached, because the function-key branch returns
// first.
constexpr Named kNamed[] = {
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Tab", XK_Tab},
    {"Escape", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash},
    {"IntlBackslash", XK_less},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"Backquote", XK_grave},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"CapsLock", XK_Caps_Lock},
    {"NumLock", XK_Num_Lock},
    {"ScrollLock", XK_Scroll_Lock},
    {"PrintScreen", XK_Print},
    {"Pause", XK_Pause},
    {"ContextMenu", XK_Menu},
    {"Numpad0", XK_KP_0},
    {"Numpad1", XK_KP_1},
    {"Numpad2", XK_KP_2},
    {"Numpad3", XK_KP_3},
    {"Numpad4", XK_KP_4},
    {"Numpad5", XK_KP_5},
    {"Numpad6", XK_KP_6},
    {"Numpad7", XK_KP_7},
    {"Numpad8", XK_KP_8},
    {"Numpad9", XK_KP_9},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
    {"BrowserBack", XF86XK_Back},
    {"BrowserForward", XF86XK_Forward},
    {"BrowserRefresh", XF86XK_Refresh},
    {"BrowserHome", XF86XK_HomePage},
    {"BrowserSearch", XF86XK_Search},
    {"BrowserStop", XF86XK_Stop},
    {"BrowserFavorites", XF86XK_Favorites},
    {"MediaSelect", XF86XK_AudioMedia},
    {"LaunchMail", XF86XK_Mail},
    {"LaunchApp1", XF86XK_MyComputer},
    {"LaunchApp2", XF86XK_Calculator},
    {"NumpadComma", XK_KP_Separator},
    {"IntlRo", XK_kana_RO},
    {"IntlYen", XK_yen},
    {"KanaMode", XK_Hiragana_Katakana},
    {"Convert", XK_Henkan},
    {"NonConvert", XK_Muhenkan},
    {"Lang1", XK_Hangul},
    {"Lang2", XK_Hangul_Hanja},
    {"Help", XK_Help},
    {"Power", XF86XK_PowerOff},
    {"Sleep", XF86XK_Sleep},
    {"WakeUp", XF86XK_WakeUp},
    {"Eject", XF86XK_Eject},
};

}  // namespace

std::optional<unsigned long> keysym_for_code(std::string_view code) {
  // "KeyA" .. "KeyZ"
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    // The keysyms of a to z are consecutive, so "KeyR" gives 'R' - 'A' = 17 and XK_a + 17 = XK_r,
    // the lower-case keysym.
    return XK_a + static_cast<unsigned long>(code[3] - 'A');
  }
  // "Digit0" .. "Digit9"
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    // "Digit7" gives XK_0 + 7 = XK_7; the keypad digits have keysyms of their own in the table.
    return XK_0 + static_cast<unsigned long>(code[5] - '0');
  }
  // "F1" .. "F24"
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int number = 0;
    const auto [end, error] = std::from_chars(code.data() + 1, code.data() + code.size(), number);
    // Parsing stops at the first non-digit, so `end` must reach the end of the code: "F5x" yields
    // 5 but is refused. "F0" and "F25" fail the range, and "F05" fails the check for a leading
    // zero.
    if (error == std::errc() && end == code.data() + code.size() && number >= 1 && number <= 24 &&
        code[1] != '0') {
      // "F12" gives XK_F1 + 11 = XK_F12.
      return XK_F1 + static_cast<unsigned long>(number - 1);
    }
    return std::nullopt;
  }
  for (const auto& named : kNamed) {
    if (named.code == code) return named.keysym;
  }
  return std::nullopt;
}

}  // namespace kivo
