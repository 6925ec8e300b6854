// The order of the desktop operations' steps over a recording input layer and clipboard: keys, clicks, and
// the clipboard's save and restore on every path.
#include "platform/desktop_ops.h"

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace kivo::testing {
namespace {

// One log shared by the input instances and the clipboard, so the test sees their steps interleaved.
struct Log {
  // Both fakes append here and nothing removes entries on its own, so a test that makes several
  // calls clears the vector before it compares a whole sequence again.
  std::vector<std::string> steps;
  // The step (as logged) that fails with "boom", once.
  std::string failing;
  // The step is recorded before it is compared, so a failing step still shows up in the log. The
  // match is on the whole string: "press Shift" does not stop "release Shift". Clearing `failing`
  // lets the same step succeed the next time, and an empty `failing` matches nothing, since no
  // logged step is empty.
  bool fail(const std::string& step) {
    steps.push_back(step);
    if (step != failing) return false;
    failing.clear();
    return true;
  }
};

// These words begin the logged key and button steps, so the expected lists and `failing` strings
// depend on their exact spelling.
std::string action_name(KeyAction action) {
  switch (action) {
    case KeyAction::press:
      return "press";
    case KeyAction::release:
      return "release";
    case KeyAction::click:
      return "click";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new action lacks a case.
  return "?";
}

// Turns each call into one line of text and succeeds unless the log was told to fail that line. It
// keeps only a reference to the log, which has to outlive the instance because the destructor
// still writes to it.
class LoggingInput : public InputSynthesis {
 public:
  explicit LoggingInput(Log& log) : log_(log) {}
  // Logging the destruction lets the tests pin when an operation lets go of its instance, for
  // example before it waits on the clipboard.
  ~LoggingInput() override { log_.steps.push_back("dropped"); }
  Status move_mouse(std::int32_t x, std::int32_t y) override { return step(fmt::format("move {} {}", x, y)); }
  Status button(MouseButton b, KeyAction a) override {
    // Any button other than the left one is logged as "right".
    return step(fmt::format("{} {}", action_name(a), b == MouseButton::left ? "left" : "right"));
  }
  Status wheel(std::int32_t n) override { return step(fmt::format("wheel {}", n)); }
  // A failing step returns early through the macro. Otherwise the result is a count of bytes, not
  // characters: "h\xC3\xA9" shows two characters and gives 3. The stop callback is not consulted.
  Result<std::size_t> text(std::string_view t, const StopRequested&) override {
    KIVO_TRY_STATUS(step(fmt::format("text {}", t)));
    return t.size();
  }
  Status key(const Key& k, KeyAction a) override {
    return step(fmt::format("{} {}", action_name(a), key_label(k)));
  }

 private:
  // "boom" stands for the lowest-level error. The tests look for it as the cause under an
  // operation's own message, or as the message itself where the operation passes it on unwrapped.
  Status step(const std::string& s) {
    if (log_.fail(s)) return Error("boom");
    return {};
  }
  Log& log_;
};

// A clipboard in memory. Of its methods only write_text can be made to fail; the others log their
// step and answer from the fields at once.
class LoggingClipboard : public ClipboardAccess {
 public:
  // `other`: the clipboard holds content that is no text (an image, say) when it holds no text.
  LoggingClipboard(Log& log, std::optional<std::string> text, bool other = false)
      : log_(log), text_(std::move(text)), other_(other) {}
  // Empty and non-text content both give no text here, so a caller needs held() to tell a
  // clipboard it may clear from one whose content it cannot put back.
  std::optional<std::string> read_text() override {
    log_.steps.push_back("read");
    return text_;
  }
  bool held() override {
    log_.steps.push_back("held?");
    return text_ || other_;
  }
  // Nothing is waited for and the duration is ignored. ApplicationInput changes the text inside
  // its key() call, so a copy or cut is already visible by the time this is asked.
  bool wait_until_held(Clock::duration) override {
    log_.steps.push_back("wait until held");
    return text_ || other_;
  }
  // Drops text and other content alike, so held() is false until something new arrives.
  void clear() override {
    log_.steps.push_back("clear");
    text_.reset();
    other_ = false;
  }
  // A refused write leaves the old text in place, as the log is asked before the field changes.
  Status write_text(std::string_view t) override {
    if (log_.fail(fmt::format("write {}", t))) return Error("clipboard busy");
    text_ = std::string(t);
    return {};
  }
  // The answer is set by the test and does not depend on what ApplicationInput pasted. With the
  // default, a paste through the plain LoggingInput also counts as taken.
  bool wait_for_reader(Clock::duration) override {
    log_.steps.push_back("wait for reader");
    return taken_;
  }

 private:
  Log& log_;

 public:
  // Public so that ApplicationInput can change the content as another program would, and tests can
  // inspect it, without adding steps to the log.
  std::optional<std::string> text_;
  bool other_;
  bool taken_ = true;  // whether a program asks for pasted text
};

// An input layer whose keystrokes the application answers: Control+Insert copies `selection` to the
// clipboard, Shift+Delete cuts it (once), Shift+Insert pastes the clipboard into `pasted`.
struct ApplicationInput : LoggingInput {
  // The application's state lives outside the input instance because replacing a selection uses
  // two instances, one to cut and one to paste, and the selection must stay cut between them.
  struct App {
    LoggingClipboard& clipboard;
    std::optional<std::string> selection;
    std::vector<std::string> pasted;
    bool shift = false, control = false;
  };
  ApplicationInput(Log& log, App& app) : LoggingInput(log), app_(app) {}
  // The application reacts first and the step is logged last, so a key set to fail in the log
  // would still have had its effect here.
  Status key(const Key& k, KeyAction a) override {
    // Only press and release change a modifier. Releasing one that is not down just leaves it
    // false, which is what the releases at the start of each operation do.
    if (k == Key{NamedKey::shift} && a != KeyAction::click) app_.shift = a == KeyAction::press;
    if (k == Key{NamedKey::control} && a != KeyAction::click) app_.control = a == KeyAction::press;
    // Copying keeps the selection. With nothing selected the clipboard is not touched, so it stays
    // as empty as the operation made it.
    if (k == Key{NamedKey::insert} && app_.control && app_.selection) app_.clipboard.text_ = app_.selection;
    // Each paste adds an entry, so a test comparing the whole vector also notices a second,
    // unwanted paste.
    if (k == Key{NamedKey::insert} && app_.shift && app_.clipboard.text_)
      app_.pasted.push_back(*app_.clipboard.text_);
    // The exchange empties the selection as it fills the clipboard, so a second Shift+Delete finds
    // nothing to cut.
    if (k == Key{NamedKey::del} && app_.shift && app_.selection) {
      app_.clipboard.text_ = std::exchange(app_.selection, std::nullopt);
    }
    return LoggingInput::key(k, a);
  }
  App& app_;
};

// Each timing is value-initialized so that the tests need no real pauses; the order of steps comes
// from the log, not from time.
const DesktopTimings kNoWaits{{}, {}, {}, {}, {}, {}, {}};

class DesktopOpsTest : public ::testing::Test {
 protected:
  // The returned factory reads the fixture when it is called, not when it is made, and must not
  // outlive it. It logs "new input" before it may fail, so a failed attempt is visible too.
  InputFactory input() {
    return [this]() -> Result<std::unique_ptr<InputSynthesis>> {
      log_.steps.push_back("new input");
      if (input_fails_) return Error(std::string(kInputInitFailed), Error("no XTEST"));
      return std::unique_ptr<InputSynthesis>(new LoggingInput(log_));
    };
  }
  Log log_;
  // Unlike `log_.failing`, this stays set until a test resets it.
  bool input_fails_ = false;
};

TEST_F(DesktopOpsTest, KeyCombosPressInOrderAndReleaseInReverse) {
  ASSERT_TRUE(press_key_combo_with(input(), "ctrl+Shift+T"));
  // The name "T" is logged as "t" because key names are lower-cased before they are looked up.
  EXPECT_EQ(log_.steps,
            (std::vector<std::string>{"new input", "press Control", "press Shift", "press t", "release t",
                                      "release Shift", "release Control", "dropped"}));
}

TEST_F(DesktopOpsTest, KeyComboFailures) {
  // A bad combination is refused before any instance exists.
  auto status = press_key_combo_with(input(), "ctrl+foo");
  EXPECT_EQ(status.error().message(), "unknown key 'foo'");
  EXPECT_TRUE(log_.steps.empty());

  // A failed press ends the call; the keys already down are let go only when the instance goes.
  log_.failing = "press Shift";
  status = press_key_combo_with(input(), "ctrl+shift+t");
  // The operation's own message is outermost and the input layer's error is kept as its cause.
  EXPECT_EQ(status.error().message(), "key press failed");
  EXPECT_EQ(status.error().cause()->message(), "boom");
  EXPECT_EQ(log_.steps, (std::vector<std::string>{"new input", "press Control", "press Shift", "dropped"}));

  log_.steps.clear();
  // Here all presses succeed and t is released first. The failure at Shift ends the call, so
  // Control gets no release step and "dropped" follows directly.
  log_.failing = "release Shift";
  status = press_key_combo_with(input(), "ctrl+shift+t");
  EXPECT_EQ(status.error().message(), "key release failed");
  EXPECT_EQ(log_.steps.back(), "dropped");
  EXPECT_EQ(log_.steps[log_.steps.size() - 2], "release Shift");

  // "enter" is a valid key, so the call gets past parsing and reaches the factory that fails.
  input_fails_ = true;
  status = press_key_combo_with(input(), "enter");
  EXPECT_EQ(status.error().message(), "failed to initialize input synthesis");
}

TEST_F(DesktopOpsTest, ClicksAndTheirFailures) {
  // A double click is two click steps on one instance, not two instances.
  ASSERT_TRUE(click_mouse_with(input(), /*right=*/true, /*double_click=*/true, kNoWaits));
  EXPECT_EQ(log_.steps, (std::vector<std::string>{"new input", "click right", "click right", "dropped"}));

  log_.steps.clear();
  log_.failing = "click left";  // the first click fails: it is not repeated
  const auto status = click_mouse_with(input(), false, true, kNoWaits);
  EXPECT_EQ(status.error().message(), "click failed");
  EXPECT_EQ(log_.steps, (std::vector<std::string>{"new input", "click left", "dropped"}));

  // `failing` has to equal the logged step exactly. If it did not, the call would succeed and the
  // loop's ASSERT_FALSE would stop the test.
  struct Case {
    std::function<Status()> call;
    std::string failing;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { return move_mouse_with(input(), -5, 7); }, "move -5 7", "move_mouse failed"},
      {[&] { return scroll_wheel_with(input(), -3); }, "wheel -3", "scroll failed"},
      {[&]() -> Status {
         // Typing gives a count on success, which is dropped here to fit the Status signature. Its
         // message includes the cause's text, "type_text failed: boom", while moving and scrolling
         // name only the operation.
         auto typed = type_text_with(input(), "h\xC3\xA9", {});
         if (typed) return {};
         return std::move(typed).error();
       },
       "text h\xC3\xA9", "type_text failed: boom"},
  };
  for (const auto& c : cases) {
    log_.failing = c.failing;
    const auto failed = c.call();
    ASSERT_FALSE(failed) << c.message;
    EXPECT_EQ(failed.error().message(), c.message);
    EXPECT_EQ(failed.error().cause()->message(), "boom");
  }
}

TEST_F(DesktopOpsTest, CopyPressesControlInsertAndPutsTheSavedTextBack) {
  LoggingClipboard clipboard(log_, "saved");
  // The spaces around the selection show that the copied text is returned exactly as the
  // application supplied it.
  ApplicationInput::App app{clipboard, " the selection "};
  const InputFactory copying = [&]() -> Result<std::unique_ptr<InputSynthesis>> {
    log_.steps.push_back("new input");
    return std::unique_ptr<InputSynthesis>(new ApplicationInput(log_, app));
  };
  const auto copied = copy_selection_with(clipboard, copying, kNoWaits);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, " the selection ");  // untrimmed
  // Clearing first means that whatever is held after the keys is the new copy and not the old
  // "saved". The four releases come before Control goes down, so a modifier still held, such as
  // Shift, cannot turn Control+Insert into another combination.
  EXPECT_EQ(log_.steps, (std::vector<std::string>{"read", "clear", "new input", "release Alt",
                                                  "release Shift", "release Meta", "release Control",
                                                  "press Control", "click Insert", "release Control",
                                                  "dropped", "wait until held", "read", "write saved"}));
  EXPECT_EQ(clipboard.text_, "saved");
}

TEST_F(DesktopOpsTest, CopyLeavesTheClipboardAsItWasOnEveryPath) {
  struct Case {
    std::string name;
    std::optional<std::string> before;
    bool input_fails;
    std::string failing;
    std::string message;
  };
  // The plain LoggingInput never fills the clipboard, so in the first case it is still empty after
  // the clear and the wait, which is reported as no selection. In the third, the failed click's
  // error comes back unwrapped.
  const std::vector<Case> cases = {
      {"nothing selected", "saved", false, "", "no text selection found"},
      {"no input synthesis", "saved", true, "", "failed to initialize input synthesis"},
      {"a key fails", "saved", false, "click Insert", "boom"},
  };
  for (const auto& c : cases) {
    log_.steps.clear();
    log_.failing = c.failing;
    input_fails_ = c.input_fails;
    LoggingClipboard clipboard(log_, c.before);
    const auto copied = copy_selection_with(clipboard, input(), kNoWaits);
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(copied.error().message(), c.message) << c.name;
    // The last step matters more than the whole list: wherever the call stops, the restore must
    // come after it.
    EXPECT_EQ(log_.steps.back(), "write saved") << c.name;
    EXPECT_EQ(clipboard.text_, "saved") << c.name;
  }

  // A clipboard that held nothing is left empty, not holding the copied selection.
  input_fails_ = false;
  LoggingClipboard empty(log_, std::nullopt);
  ApplicationInput::App app{empty, "the selection"};
  const InputFactory copying = [&]() -> Result<std::unique_ptr<InputSynthesis>> {
    return std::unique_ptr<InputSynthesis>(new ApplicationInput(log_, app));
  };
  EXPECT_EQ(copy_selection_with(empty, copying, kNoWaits).value_or(""), "the selection");
  EXPECT_EQ(empty.text_, std::nullopt);
  // With no text read and nothing else held at the start, restoring means clearing.
  EXPECT_EQ(log_.steps.back(), "clear");
  // One that held something else (an image) cannot have it back: the copied text stays.
  LoggingClipboard image(log_, std::nullopt, /*other=*/true);
  app.clipboard.text_.reset();
  ApplicationInput::App on_image{image, "the selection"};
  const InputFactory copying_on_image = [&]() -> Result<std::unique_ptr<InputSynthesis>> {
    return std::unique_ptr<InputSynthesis>(new ApplicationInput(log_, on_image));
  };
  EXPECT_TRUE(copy_selection_with(image, copying_on_image, kNoWaits));
  EXPECT_EQ(image.text_, "the selection");
}

TEST_F(DesktopOpsTest, PastePlacesTheTextPressesShiftInsertAndRestores) {
  LoggingClipboard clipboard(log_, "saved");
  ASSERT_TRUE(paste_text_with(clipboard, input(), "new text", kNoWaits));
  // The saved text goes back only after the wait for a reader. Restored earlier, the program could
  // be handed "saved" instead of "new text".
  EXPECT_EQ(log_.steps,
            (std::vector<std::string>{"read", "write new text", "new input", "release Alt", "release Shift",
                                      "release Meta", "release Control", "press Shift", "click Insert",
                                      "release Shift", "dropped", "wait for reader", "write saved"}));
  EXPECT_EQ(clipboard.text_, "saved");

  // Nothing held before: the clipboard is left empty again.
  log_.steps.clear();
  LoggingClipboard empty(log_, std::nullopt);
  ASSERT_TRUE(paste_text_with(empty, input(), "new text", kNoWaits));
  EXPECT_EQ(empty.text_, std::nullopt);
  EXPECT_EQ(log_.steps.back(), "clear");
}

TEST_F(DesktopOpsTest, ReplaceCutsExactlyTheSelectionBeforeItPastes) {
  LoggingClipboard clipboard(log_, "saved");
  ApplicationInput::App app{clipboard, "teh draft"};
  const InputFactory application = [&]() -> Result<std::unique_ptr<InputSynthesis>> {
    log_.steps.push_back("new input");
    return std::unique_ptr<InputSynthesis>(new ApplicationInput(log_, app));
  };
  // The replacement comes first and the text expected to be cut second; swapped, the call would
  // refuse the cut.
  ASSERT_TRUE(replace_selection_with(clipboard, application, "the draft", "teh draft", kNoWaits));
  EXPECT_EQ(app.selection, std::nullopt);
  EXPECT_EQ(app.pasted, (std::vector<std::string>{"the draft"}));
  EXPECT_EQ(clipboard.text_, "saved");
  // The first read saves the user's text; the second fetches what was cut, to compare it with "teh
  // draft" before anything is pasted. Each half has its own instance and releases the modifiers
  // anew.
  EXPECT_EQ(log_.steps,
            (std::vector<std::string>{
                "read",         "clear",           "new input",    "release Alt",     "release Shift",
                "release Meta", "release Control", "press Shift",  "click Delete",    "release Shift",
                "dropped",      "wait until held", "read",         "write the draft", "new input",
                "release Alt",  "release Shift",   "release Meta", "release Control", "press Shift",
                "click Insert", "release Shift",   "dropped",      "wait for reader", "write saved"}));

  // The program cut nothing: refused, nothing pasted, the clipboard as it was.
  app.selection.reset();
  app.pasted.clear();
  auto status = replace_selection_with(clipboard, application, "the draft", "teh draft", kNoWaits);
  EXPECT_EQ(status.error().message(), kSelectionNotCut);
  // A missing cause means that nothing was cut. When other text was cut, the cause says so, which
  // lets a caller tell the two refusals apart.
  EXPECT_EQ(status.error().cause(), nullptr);
  EXPECT_TRUE(app.pasted.empty());
  EXPECT_EQ(clipboard.text_, "saved");

  // It cut something else: that is pasted back where it was, and nothing else.
  app.selection = "other words";
  status = replace_selection_with(clipboard, application, "the draft", "teh draft", kNoWaits);
  EXPECT_EQ(status.error().message(), kSelectionNotCut);
  ASSERT_NE(status.error().cause(), nullptr);
  EXPECT_EQ(status.error().cause()->message(), kOtherTextCut);
  EXPECT_EQ(app.pasted, (std::vector<std::string>{"other words"}));
  EXPECT_EQ(clipboard.text_, "saved");

  // A clipboard that held nothing is empty again afterwards.
  LoggingClipboard empty(log_, std::nullopt);
  ApplicationInput::App on_empty{empty, "teh draft"};
  const InputFactory empty_application = [&]() -> Result<std::unique_ptr<InputSynthesis>> {
    return std::unique_ptr<InputSynthesis>(new ApplicationInput(log_, on_empty));
  };
  ASSERT_TRUE(replace_selection_with(empty, empty_application, "the draft", "teh draft", kNoWaits));
  EXPECT_EQ(on_empty.pasted, (std::vector<std::string>{"the draft"}));
  EXPECT_EQ(empty.text_, std::nullopt);

  // The selection was cut but nobody asked for its replacement: said so, the clipboard as it was.
  app.selection = "teh draft";
  // The fake application still receives the paste keys; only the clipboard's answer changes, and
  // that answer alone decides the result.
  clipboard.taken_ = false;
  status = replace_selection_with(clipboard, application, "the draft", "teh draft", kNoWaits);
  EXPECT_EQ(status.error().message(), kPasteNotTaken);
  // The cut is not undone on this path: the original text is gone from the application.
  EXPECT_EQ(app.selection, std::nullopt);
  EXPECT_EQ(clipboard.text_, "saved");
}

TEST_F(DesktopOpsTest, PasteFailures) {
  // The text cannot be placed: the clipboard's own error, nothing pressed, nothing restored.
  LoggingClipboard busy(log_, "saved");
  log_.failing = "write new text";
  auto status = paste_text_with(busy, input(), "new text", kNoWaits);
  EXPECT_EQ(status.error().message(), "clipboard busy");
  // No "new input" appears, as the instance is created only once the text is on the clipboard.
  EXPECT_EQ(log_.steps, (std::vector<std::string>{"read", "write new text"}));

  // Once the text is placed, every failure still puts the saved text back.
  for (const bool input_fails : {true, false}) {
    log_.steps.clear();
    input_fails_ = input_fails;
    // The first round fails in the factory, the second at the first key pressed after the
    // modifiers were released.
    log_.failing = input_fails ? "" : "press Shift";
    LoggingClipboard clipboard(log_, "saved");
    status = paste_text_with(clipboard, input(), "new text", kNoWaits);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), input_fails ? "failed to initialize input synthesis" : "boom");
    EXPECT_EQ(log_.steps.back(), "write saved");
    EXPECT_EQ(clipboard.text_, "saved");
  }

  // Nobody asked for the text: a failure, and the saved text is back.
  log_.steps.clear();
  log_.failing = "";
  input_fails_ = false;
  LoggingClipboard ignored(log_, "saved");
  // Every key step succeeds here, so the missing reader is the only reason for the failure.
  ignored.taken_ = false;
  status = paste_text_with(ignored, input(), "new text", kNoWaits);
  EXPECT_EQ(status.error().message(), kPasteNotTaken);
  EXPECT_EQ(log_.steps.back(), "write saved");
  EXPECT_EQ(ignored.text_, "saved");
}

}  // namespace
}  // namespace kivo::testing
