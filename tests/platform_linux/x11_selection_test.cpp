// The focused window and its own selection, replacement and the clipboard's forms and hand-over on X11,
// on real programs under a private Xvfb: a GTK3 text view (tests/scripts/text_window.py), a Tk text box
// (`wish` with tests/scripts/tk_selection_window.tcl), xterm, and a clipboard manager (`wish` with
// tests/scripts/clipboard_manager.tcl); and selection owners scripted here, that answer in forms no real
// program of the machine uses.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground.h"
#include "platform/linux/x11_headers.h"
#include "platform/linux/x11_platform.h"
#include "support/desktop_session.h"
#include "util/base64.h"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kScripts = std::filesystem::path(KIVO_SOURCE_DIR) / "tests/scripts";

bool eventually(const std::function<bool()>& condition, Clock::duration timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Runs a program to its end (xdotool, say); whether it ended well.
bool run(const std::vector<std::string>& argv) {
  auto child = ChildProcess::start(argv);
  if (!child) return false;
  while ((*child)->read_line(10s)) {
  }
  return true;
}

std::string decoded(std::string_view text64) {
  return base64_decode(text64).value_or("<not base64>");
}

// A Tk text box; see tk_selection_window.tcl.
class TkText {
 public:
  static Result<std::unique_ptr<TkText>> start(const std::string& title, const std::string& geometry,
                                               bool primary = true, bool paste = true) {
    std::vector<std::string> argv = {
        "wish", (kScripts / "tk_selection_window.tcl").string(), "-title", title, "-place", geometry};
    if (!primary) argv.push_back("-noprimary");
    if (!paste) argv.push_back("-nopaste");
    auto window = std::unique_ptr<TkText>(new TkText);
    KIVO_TRY(window->process_, ChildProcess::start(argv));
    const auto ready = window->process_->read_line(30s);
    if (!ready || !ready->starts_with("ready ")) return Error("the Tk window did not come up");
    return window;
  }

  Status set(std::string_view text, int from, int to) {
    return command(fmt::format("set {} {} {}", base64_encode(text), from, to), "ok");
  }
  Status focus() { return command("focus", "ok"); }
  Status set_clipboard(std::string_view text) {
    return command(fmt::format("set_clipboard {}", base64_encode(text)), "ok");
  }
  // The text and its selection.
  std::pair<std::string, std::string> get() {
    (void)process_->write_line("get");
    const auto line = process_->read_line(20s).value_or("");
    const auto parts = split(line);
    if (parts.size() < 3 || parts[0] != "text") return {"<no answer>", ""};
    return {decoded(parts[1]), decoded(parts[2])};
  }
  std::string clipboard() {
    (void)process_->write_line("get_clipboard");
    const auto parts = split(process_->read_line(20s).value_or(""));
    if (parts.size() == 2 && parts[0] == "clipboard") return decoded(parts[1]);
    return "<none>";
  }

 private:
  TkText() = default;
  static std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= line.size()) {
      const auto space = line.find(' ', at);
      parts.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    return parts;
  }
  Status command(const std::string& line, std::string_view expected) {
    KIVO_TRY_STATUS(process_->write_line(line));
    const auto reply = process_->read_line(20s);
    if (reply != expected) return make_error("the Tk window answered '{}' to '{}'", reply.value_or(""), line);
    return {};
  }
  std::unique_ptr<ChildProcess> process_;
};

// The client window named `title` (the one the window manager manages), found through xdotool once it is
// shown: the window manager gives the focus to a window as it maps it.
::Window window_named(const std::string& title) {
  auto search =
      ChildProcess::start({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
  if (!search) return None;
  const auto line = (*search)->read_line(20s);
  return line ? static_cast<::Window>(std::stoul(*line)) : None;
}

// Makes the window the active one and waits until the platform sees it in front, and still does a moment
// later: on a loaded machine a window mapped just before may take the focus after it was given.
bool activate(X11Platform& platform, ::Window window) {
  const auto in_front = [&] { return platform.focused_window().value_or(FocusedWindow{}).id == window; };
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!run({"xdotool", "windowactivate", "--sync", std::to_string(window)})) return false;
    if (!eventually(in_front)) continue;
    std::this_thread::sleep_for(300ms);
    if (in_front()) return true;
  }
  return false;
}

TEST(X11Selection, TheFocusedWindowAndTheSelectionItsProgramHolds) {
  auto session = DesktopSession::start();
  ASSERT_TRUE(session) << session.error().chain();
  X11Platform platform;

  auto gtk = TextWindow::start(kScripts / "text_window.py", {.geometry = "500x200+20+20"});
  ASSERT_TRUE(gtk) << gtk.error().chain();
  auto tk = TkText::start("Tk box", "500x200+20+300");
  ASSERT_TRUE(tk) << tk.error().chain();
  auto xterm = ChildProcess::start({"xterm", "-title", "Terminal", "-geometry", "60x8+600+20", "-e", "sh",
                                    "-c", "printf 'the terminal line'; exec sleep 600"});
  ASSERT_TRUE(xterm) << xterm.error().chain();
  const ::Window gtk_window = (*gtk)->window();
  const ::Window tk_window = window_named("Tk box");
  const ::Window xterm_window = window_named("Terminal");
  ASSERT_NE(tk_window, None);
  ASSERT_NE(xterm_window, None);

  // GTK keeps its selection on a hidden window of its own: it is still the text view's program.
  ASSERT_TRUE((*gtk)->request({{"cmd", "set"}, {"text", "one tw\xC3\xB6 three"}, {"select", {4, 7}}}));
  ASSERT_TRUE(activate(platform, gtk_window));
  const FocusedWindow gtk_focus{.id = gtk_window, .terminal = false};
  EXPECT_EQ(platform.focused_window(), gtk_focus);
  EXPECT_EQ(platform.selection_in(gtk_focus), "tw\xC3\xB6");
  EXPECT_EQ(platform.selection_in(FocusedWindow{.id = tk_window}), std::nullopt);
  EXPECT_EQ(platform.selection_in(FocusedWindow{.id = xterm_window}), std::nullopt);

  // Tk keeps it on the text widget's own window, inside the toplevel.
  ASSERT_TRUE((*tk)->set("the quick fox", 4, 9));
  ASSERT_TRUE(activate(platform, tk_window));
  const FocusedWindow tk_focus{.id = tk_window, .terminal = false};
  EXPECT_EQ(platform.focused_window(), tk_focus);
  EXPECT_EQ(platform.selection_in(tk_focus), "quick");
  EXPECT_EQ(platform.selection_in(gtk_focus), std::nullopt);

  // xterm on its VT100 widget's window; it is a terminal.
  ASSERT_TRUE(activate(platform, xterm_window));
  const FocusedWindow xterm_focus{.id = xterm_window, .terminal = true};
  EXPECT_EQ(platform.focused_window(), xterm_focus);
  ::Window root, child;
  int root_x, root_y, x, y;
  unsigned int width, height, border, depth;
  Display* display = XOpenDisplay(nullptr);
  XGetGeometry(display, xterm_window, &root, &x, &y, &width, &height, &border, &depth);
  XTranslateCoordinates(display, xterm_window, root, 0, 0, &root_x, &root_y, &child);
  XCloseDisplay(display);
  ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(root_x + 20), std::to_string(root_y + 6), "click",
                   "--repeat", "3", "--delay", "80", "1"}));
  // The line, with its line break.
  EXPECT_TRUE(eventually([&] { return platform.selection_in(xterm_focus) == "the terminal line\n"; }))
      << platform.selection_in(xterm_focus).value_or("<none>");
  EXPECT_EQ(platform.selection_in(tk_focus), std::nullopt);

  // The words of terminals' WM_CLASS.
  for (const char* name :
       {"xterm", "XTerm", "URxvt", "Gnome-terminal", "xfce4-terminal", "kitty", "Alacritty"})
    EXPECT_TRUE(x11::terminal_class(name)) << name;
  for (const char* name : {"", "gedit", "Gedit", "Navigator", "Chromium", "wish", "Tk", "termux-ish"})
    EXPECT_FALSE(x11::terminal_class(name)) << name;
}

TEST(X11Selection, ReplacingCutsTheSelectionFirstSoThatTheTextIsExactlyBeforeAnswerAfter) {
  auto session = DesktopSession::start();
  ASSERT_TRUE(session) << session.error().chain();
  X11Platform platform;
  auto gtk = TextWindow::start(kScripts / "text_window.py", {.geometry = "500x200+20+20"});
  ASSERT_TRUE(gtk) << gtk.error().chain();
  auto tk = TkText::start("Tk box", "500x200+20+300");
  ASSERT_TRUE(tk) << tk.error().chain();
  const std::string users = "the user's own clipboard \xE2\x9C\x93";

  // Tk's paste keeps the selection: cut first, the answer stands exactly in its place.
  ASSERT_TRUE((*tk)->set_clipboard(users));
  ASSERT_TRUE((*tk)->set("Kindly bring the files", 0, 12));
  ASSERT_TRUE(activate(platform, window_named("Tk box")));
  const Status replaced = platform.replace_selection_via_clipboard("Please bring", "Kindly bring");
  ASSERT_TRUE(replaced) << replaced.error().chain() << " / " << (*tk)->get().first;
  EXPECT_TRUE(eventually([&] { return (*tk)->get().first == "Please bring the files"; }))
      << (*tk)->get().first;
  EXPECT_EQ((*tk)->clipboard(), users);

  // Nothing selected any more: nothing is cut, nothing pasted.
  Status refused = platform.replace_selection_via_clipboard("again", "Please bring");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kSelectionNotCut);
  EXPECT_EQ((*tk)->get().first, "Please bring the files");
  EXPECT_EQ((*tk)->clipboard(), users);

  // A program that cuts with Shift+Delete but takes no paste from Shift+Insert: not taken, said so, and
  // the user's clipboard as it was.
  auto deaf = TkText::start("Tk deaf box", "500x150+540+20", /*primary=*/true, /*paste=*/false);
  ASSERT_TRUE(deaf) << deaf.error().chain();
  ASSERT_TRUE((*deaf)->set_clipboard(users));
  ASSERT_TRUE((*deaf)->set("Kindly bring the files", 0, 6));
  ASSERT_TRUE(activate(platform, window_named("Tk deaf box")));
  DesktopTimings short_wait;
  short_wait.paste_reader_wait = 500ms;
  refused = X11Platform(short_wait).replace_selection_via_clipboard("Please", "Kindly");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kPasteNotTaken);
  EXPECT_EQ((*deaf)->get().first, " bring the files");
  EXPECT_EQ((*deaf)->clipboard(), users);

  // GTK; a clipboard that held nothing is left empty.
  ASSERT_TRUE((*gtk)->request({{"cmd", "set"}, {"text", "one tw\xC3\xB6 three"}, {"select", {4, 7}}}));
  ASSERT_TRUE(activate(platform, (*gtk)->window()));
  x11::X11Clipboard().clear();
  ASSERT_TRUE(platform.replace_selection_via_clipboard("two \xF0\x9F\x99\x82", "tw\xC3\xB6"));
  EXPECT_TRUE(eventually([&] { return (*gtk)->text() == "one two \xF0\x9F\x99\x82 three"; }))
      << (*gtk)->text();
  EXPECT_FALSE(x11::X11Clipboard().held());
}

TEST(X11Selection, APasteKnowsWhetherAProgramAskedForItsText) {
  auto session = DesktopSession::start("1280x800x24", /*window_manager=*/false);
  ASSERT_TRUE(session) << session.error().chain();
  x11::X11Clipboard clipboard;
  ASSERT_TRUE(clipboard.write_text("pasted \xE2\x9C\x93"));
  // Nobody reads, or a program asks for the forms only: not taken.
  EXPECT_FALSE(clipboard.wait_for_reader(200ms));
  ASSERT_TRUE(run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}));
  EXPECT_FALSE(clipboard.wait_for_reader(200ms));
  // A program reads the text: taken, also when it read before the wait began.
  ASSERT_TRUE(run({"xclip", "-o", "-selection", "clipboard"}));
  EXPECT_TRUE(clipboard.wait_for_reader(200ms));
  // The next text is a paste of its own.
  ASSERT_TRUE(clipboard.write_text("next"));
  EXPECT_FALSE(clipboard.wait_for_reader(200ms));
}

// A selection owner with its own connection and thread, answering each form as the test scripts it.
class ScriptedOwner {
 public:
  struct Answer {
    std::string type;
    std::string bytes;
  };
  ScriptedOwner(const char* selection, std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    display_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, selection, False), window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedOwner() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (XPending(display_) == 0) poll(&fd, 1, 20);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        char* name = XGetAtomName(display_, request.target);
        const auto answer = answers_.find(name);
        XFree(name);
        if (answer != answers_.end()) {
          XChangeProperty(display_, request.requestor, request.property,
                          XInternAtom(display_, answer->second.type.c_str(), False), 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(answer->second.bytes.data()),
                          static_cast<int>(answer->second.bytes.size()));
          reply.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
      }
    }
  }

  std::map<std::string, Answer> answers_;
  Display* display_;
  ::Window window_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST(X11Selection, OnlyTextFormsAreReadAsText) {
  auto session = DesktopSession::start("1280x800x24", /*window_manager=*/false);
  ASSERT_TRUE(session) << session.error().chain();
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";
  struct Case {
    std::string name;
    std::map<std::string, ScriptedOwner::Answer> answers;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"an image for every form",
       {{"UTF8_STRING", {"image/png", png}},
        {"STRING", {"image/png", png}},
        {"TEXT", {"image/png", png}},
        {"text/plain;charset=utf-8", {"image/png", png}}},
       std::nullopt},
      {"an image for UTF-8, Latin-1 text as STRING",
       {{"UTF8_STRING", {"image/png", png}}, {"STRING", {"STRING", "caf\xE9"}}},
       "caf\xC3\xA9"},
      {"text/plain;charset=utf-8 alone",
       {{"text/plain;charset=utf-8", {"text/plain;charset=utf-8", "\xE2\x9C\x93"}}},
       "\xE2\x9C\x93"},
      {"TEXT in an encoding that is not read", {{"TEXT", {"COMPOUND_TEXT", "\x1B%Gabc"}}}, std::nullopt},
      {"TEXT as UTF8_STRING", {{"TEXT", {"UTF8_STRING", "plain"}}}, "plain"},
  };
  for (const auto& c : cases) {
    ScriptedOwner owner("CLIPBOARD", c.answers);
    EXPECT_EQ(x11::X11Clipboard().read_text(), c.text) << c.name;
  }
}

TEST(X11Selection, AtExitTheClipboardsTextGoesToTheClipboardManager) {
  auto session = DesktopSession::start("1280x800x24", /*window_manager=*/false);
  ASSERT_TRUE(session) << session.error().chain();
  X11Platform platform;
  // Nothing held: nothing to hand over.
  EXPECT_TRUE(platform.hand_clipboard_over());

  const std::string kept = "the user's text \xE2\x9C\x93";
  ASSERT_TRUE(platform.write_clipboard_text(kept));
  Status handed = platform.hand_clipboard_over();
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error().message(), kNoClipboardManager);

  auto manager = ChildProcess::start({"wish", (kScripts / "clipboard_manager.tcl").string()});
  ASSERT_TRUE(manager) << manager.error().chain();
  ASSERT_EQ((*manager)->read_line(30s), "ready");
  handed = platform.hand_clipboard_over();
  ASSERT_TRUE(handed) << handed.error().chain();
  EXPECT_EQ((*manager)->read_line(10s), "saved " + base64_encode(kept));
  // The manager serves it now (the clipboard's owner is a window of its X client): it stays once this
  // process's owner has gone.
  EXPECT_TRUE(eventually([] {
    Display* display = XOpenDisplay(nullptr);
    const ::Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    const ::Window manager = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD_MANAGER", False));
    const auto client = x11::client_id_mask(display);
    XCloseDisplay(display);
    return owner != None && (owner & client) == (manager & client);
  }));
  EXPECT_EQ(x11::X11Clipboard().read_text(), kept);
  // Handing over again: nothing of kivo's is on the clipboard.
  EXPECT_TRUE(platform.hand_clipboard_over());
}

}  // namespace
}  // namespace kivo::testing
