// Typing and key combinations on real programs under Xvfb with openbox: a GTK3 text view, a Tk text box and
// xterm (whose keys `cat` writes to a file). Every text arrives exactly, with a one-layout and a two-layout
// keyboard, with Caps Lock on and with the second layout's group locked, and the keymap and the lock state
// are as they were afterwards.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/x11_headers.h"
#include "platform/linux/x11_input.h"
#include "platform/linux/x11_platform.h"
#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/utf8.h"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kScripts = std::filesystem::path(KIVO_SOURCE_DIR) / "tests/scripts";

// ---- The programs that take the keys ----------------------------------------------------------------------

class Target {
 public:
  virtual ~Target() = default;
  // Empties the text; the program keeps the keyboard focus.
  virtual void clear() = 0;
  virtual std::string text() = 0;
};

class GtkTarget : public Target {
 public:
  static std::unique_ptr<Target> start() {
    auto window = TextWindow::start(kScripts / "text_window.py");
    if (!window) ADD_FAILURE() << window.error().chain();
    if (!window) return nullptr;
    auto target = std::make_unique<GtkTarget>();
    target->window_ = std::move(*window);
    return target;
  }
  void clear() override { ASSERT_TRUE(window_->request({{"cmd", "set"}, {"text", ""}})); }
  std::string text() override { return window_->text(); }

 private:
  std::unique_ptr<TextWindow> window_;
};

class TkTarget : public Target {
 public:
  static std::unique_ptr<Target> start() {
    auto process = ChildProcess::start({"wish", (kScripts / "tk_text_window.tcl").string(), "kivo tk"});
    if (!process) ADD_FAILURE() << process.error().chain();
    if (!process) return nullptr;
    auto target = std::make_unique<TkTarget>();
    target->process_ = std::move(*process);
    if (!target->answer("ready")) return nullptr;
    return target;
  }
  void clear() override {
    ASSERT_TRUE(process_->write_line("clear"));
    ASSERT_TRUE(answer("cleared"));
  }
  std::string text() override {
    if (!process_->write_line("get")) return "<no answer>";
    const auto line = answer("text");
    if (!line) return "<no answer>";
    const std::string hex = line->size() > 5 ? line->substr(5) : std::string();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }

 private:
  std::optional<std::string> answer(const std::string& word) {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      auto line = process_->read_line(deadline - Clock::now());
      if (!line) break;
      if (line->rfind(word, 0) == 0) return line;
    }
    ADD_FAILURE() << "the Tk window did not say " << word;
    return std::nullopt;
  }
  std::unique_ptr<ChildProcess> process_;
};

// The name of the window that has the input focus, or of the first of its ancestors that has one.
std::string focused_window_name() {
  Display* d = XOpenDisplay(nullptr);
  ::Window window = None;
  int revert = 0;
  XGetInputFocus(d, &window, &revert);
  std::string name;
  while (window != None && window != PointerRoot && window != DefaultRootWindow(d)) {
    char* found = nullptr;
    if (XFetchName(d, window, &found) && found != nullptr) {
      name = found;
      XFree(found);
      break;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, window, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  XCloseDisplay(d);
  return name;
}

class XtermTarget : public Target {
 public:
  static std::unique_ptr<Target> start() {
    auto target = std::make_unique<XtermTarget>();
    target->file_ = target->dir_ / "typed";
    // No echo and no line editing: every key's bytes reach the file as xterm sends them (Return as a line
    // feed).
    auto process = ChildProcess::start({"env", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "xterm", "-u8", "-T",
                                        "kivo xterm", "-geometry", "80x24+60+60", "-e", "sh", "-c",
                                        "stty -icanon -echo && exec cat >> \"$0\"", target->file_.string()});
    if (!process) ADD_FAILURE() << process.error().chain();
    if (!process) return nullptr;
    target->process_ = std::move(*process);
    if (!eventually(
            [&] { return std::filesystem::exists(target->file_) && focused_window_name() == "kivo xterm"; },
            30s)) {
      ADD_FAILURE() << "xterm did not come up";
      return nullptr;
    }
    return target;
  }
  void clear() override { std::filesystem::resize_file(file_, 0); }
  std::string text() override {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  TempDir dir_;
  std::filesystem::path file_;
  std::unique_ptr<ChildProcess> process_;
};

// ---- The keyboard ----------------------------------------------------------------------------------------

// The whole keymap as the server holds it (types, symbols, actions, modifiers), as text.
std::string keymap_dump() {
  std::string dump;
  FILE* pipe = popen("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null", "r");
  if (pipe == nullptr) return "<no xkbcomp>";
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    dump.append(buffer, n);
  pclose(pipe);
  return dump;
}

void set_layout(const std::string& layouts) {
  ASSERT_EQ(std::system(("setxkbmap -layout " + layouts).c_str()), 0) << layouts;
}

struct LockKeys {
  bool caps = false;
  int group = 0;  // 0-based
  bool operator==(const LockKeys&) const = default;
};

void lock(const LockKeys& keys) {
  Display* d = XOpenDisplay(nullptr);
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask, keys.caps ? LockMask : 0);
  XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(keys.group));
  XSync(d, False);
  XCloseDisplay(d);
}

LockKeys locked() {
  Display* d = XOpenDisplay(nullptr);
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  XCloseDisplay(d);
  return LockKeys{(state.locked_mods & LockMask) != 0, state.locked_group};
}

std::string describe(const LockKeys& keys) {
  return std::string(keys.caps ? "Caps Lock on" : "Caps Lock off") + ", group " +
         std::to_string(keys.group + 1);
}

// ---- Texts -----------------------------------------------------------------------------------------------

const std::string kPangram =
    "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 "
    "\xD1\x8D\xD1\x82\xD0\xB8\xD1"
    "\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 "
    "\xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD1\x86\xD1\x83\xD0\xB7"
    "\xD1\x81\xD0\xBA\xD0\xB8\xD1\x85 \xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, \xD0\xB4\xD0\xB0 "
    "\xD0\xB2\xD1\x8B"
    "\xD0\xBF\xD0\xB5\xD0\xB9 \xD1\x87\xD0\xB0\xD1\x8E. "
    "\xD0\xA8\xD0\x98\xD0\xA0\xD0\x9E\xD0\x9A\xD0\x90\xD0\xAF "
    "\xD0\xAD\xD0\x9B\xD0\x95\xD0\x9A\xD0\xA2\xD0\xA0\xD0\x98\xD0\xA4\xD0\x98\xD0\x9A\xD0\x90\xD0\xA6\xD0\x98"
    "\xD0"
    "\xAF \xD0\xAE\xD0\x96\xD0\x9D\xD0\xAB\xD0\xA5 "
    "\xD0\x93\xD0\xA3\xD0\x91\xD0\x95\xD0\xA0\xD0\x9D\xD0\x98\xD0\x99!";
const std::string kLatin =
    "Hello World 123, {quick} <brown> fox; \"jumps\" @ $5 & ~50%!\nsecond line\tafter a tab";
const std::string kEmoji =
    "\xF0\x9F\x99\x82 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD caf\xC3\xA9 e\xCC\x81 n\xCC\x83 a\xCC\x88 "
    "\xE2\x82\xAC "
    "\xCE\xA9\xCE\xB1 \xE2\x9C\x93";

// `count` CJK characters drawn (by a fixed seed) from `distinct` of them.
std::string cjk(std::size_t count, std::size_t distinct) {
  std::mt19937 random(42);
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    utf8_append(text, static_cast<char32_t>(0x4E00 + 37 * (i < distinct ? i : random() % distinct)));
  return text;
}

std::size_t distinct_characters(const std::string& text) {
  const std::u32string scalars = utf8_decode(text);
  return std::set<char32_t>(scalars.begin(), scalars.end()).size();
}

// What a program shows for the typed text: xterm's tty turns Return into a line feed anyway.
struct Case {
  std::string label;
  std::string text;
};

// Types each text in each lock state into the target and checks what arrived, the keymap and the locks.
void type_all(Target& target, const std::vector<LockKeys>& states, const std::vector<Case>& cases) {
  X11Platform platform;
  for (const LockKeys& state : states) {
    lock(state);
    const std::string keymap = keymap_dump();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label + ", " + describe(state));
      target.clear();
      auto typed = platform.type_text(c.text, {});
      ASSERT_TRUE(typed) << typed.error().chain();
      EXPECT_EQ(*typed, utf8_scalar_count(c.text));
      EXPECT_TRUE(eventually([&] { return target.text() == c.text; }, 20s)) << target.text();
      EXPECT_EQ(locked(), state);
      EXPECT_TRUE(keymap_dump() == keymap) << "the keymap was left changed";
    }
  }
  lock({});
}

// Every text in every state: one layout (the Cyrillic on spare key codes), then two (the Cyrillic on the
// keyboard's second group). The CJK texts hold more distinct characters than the spare key codes take at
// once, so their codes are changed while the text is typed. `long_text`: the first state types 1000 CJK
// characters instead of 240.
void type_everything(Target& target, bool long_text) {
  const auto cases = [](std::size_t cjk_count) {
    const std::string cjk_text = cjk(cjk_count, 160);
    EXPECT_GE(distinct_characters(cjk_text), 160u);
    return std::vector<Case>{{"Russian pangram", kPangram},
                             {std::to_string(cjk_count) + " CJK characters", cjk_text},
                             {"emoji and combining marks", kEmoji},
                             {"Latin", kLatin}};
  };
  set_layout("us");
  type_all(target, {{false, 0}}, cases(long_text ? 1000 : 240));
  type_all(target, {{true, 0}}, cases(240));
  set_layout("us,ru");
  type_all(target, {{false, 1}, {true, 1}}, cases(240));
}

// One step of a key-combination case: a text to type, or a combination to press.
struct Step {
  std::string text;
  std::string combo;
};

// With the second group locked (Caps Lock off, then on), each case's steps give its text.
void press_combinations(Target& target, const std::vector<std::pair<std::vector<Step>, std::string>>& cases) {
  X11Platform platform;
  set_layout("us,ru");
  for (const LockKeys state : {LockKeys{false, 1}, LockKeys{true, 1}}) {
    lock(state);
    for (const auto& [steps, expected] : cases) {
      SCOPED_TRACE(describe(state) + ": " + expected);
      target.clear();
      for (const Step& step : steps) {
        if (step.combo.empty()) {
          ASSERT_TRUE(platform.type_text(step.text, {}));
        } else {
          ASSERT_TRUE(platform.press_key_combo(step.combo));
        }
      }
      EXPECT_TRUE(eventually([&] { return target.text() == expected; }, 20s)) << target.text();
      EXPECT_EQ(locked(), state);
    }
  }
  lock({});
  set_layout("us");
}

// A stop ends a long text between two pieces, the keymap emptied of what the text put on it; a character
// that no key types fails the text before any key goes, and names the character.
void stop_and_fail(Target& target) {
  X11Platform platform;
  const std::string keymap = keymap_dump();
  target.clear();

  // The stop is asked before each piece; the third time it says stop, after two pieces.
  const std::string text = cjk(600, 65);
  int asked = 0;
  auto typed = platform.type_text(text, [&] { return ++asked == 3; });
  ASSERT_TRUE(typed) << typed.error().chain();
  EXPECT_EQ(*typed, 2 * x11::kTypingPiece);
  const std::string expected(utf8_first_chars(text, *typed));
  EXPECT_TRUE(eventually([&] { return target.text() == expected; }, 20s)) << target.text();
  EXPECT_TRUE(keymap_dump() == keymap) << "the keymap was left changed";

  // A character no key types fails the text before any key goes, and names the character.
  target.clear();
  const auto failed = platform.type_text("ab\acd", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().message(),
      "type_text failed: cannot type (U+0007): no key types this control character (nothing was typed)");
  ASSERT_TRUE(platform.type_text("z", {}));
  EXPECT_TRUE(eventually([&] { return target.text() == "z"; }, 20s)) << target.text();
}

TEST(X11Typing, EveryTextArrivesExactlyInAGtkTextViewAndAStopEndsALongOne) {
  auto session = DesktopSession::start();
  ASSERT_TRUE(session) << session.error().chain();
  auto target = GtkTarget::start();
  ASSERT_TRUE(target);
  type_everything(*target, /*long_text=*/true);
  // Control+A selects everything, whatever the layout says the key is: the typed text replaces it.
  press_combinations(*target,
                     {{{{"hello"}, {"", "ctrl+a"}, {"x"}}, "x"},
                      {{{"ab"}, {"", "shift+Left"}, {"", "ctrl+c"}, {"", "End"}, {"", "ctrl+v"}}, "abb"}});
  stop_and_fail(*target);
}

TEST(X11Typing, EveryTextArrivesExactlyInATkTextBox) {
  auto session = DesktopSession::start();
  ASSERT_TRUE(session) << session.error().chain();
  auto target = TkTarget::start();
  ASSERT_TRUE(target);
  type_everything(*target, /*long_text=*/false);
  // Control+A goes to the start of the line, Control+E to its end.
  press_combinations(*target, {{{{"bc"}, {"", "ctrl+a"}, {"a"}, {"", "ctrl+e"}, {"d"}}, "abcd"}});
}

TEST(X11Typing, EveryTextArrivesExactlyInXterm) {
  auto session = DesktopSession::start();
  ASSERT_TRUE(session) << session.error().chain();
  auto target = XtermTarget::start();
  ASSERT_TRUE(target);
  type_everything(*target, /*long_text=*/false);
  // The terminal sends what the keys mean on a US keyboard: ^A, back-tab, ^E.
  press_combinations(*target, {{{{"", "ctrl+a"}, {"", "shift+Tab"}, {"", "ctrl+e"}, {"", "ctrl+shift+u"}},
                                "\x01\x1b[Z\x05\x15"}});
}

}  // namespace
}  // namespace kivo::testing
