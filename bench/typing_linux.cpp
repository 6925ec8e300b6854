// Typing 1000 characters into a GTK3 text view on a 1280x800 Xvfb screen with openbox: ASCII (keys of the
// layout), Cyrillic on a US keyboard and CJK (both on spare key codes, changed in groups), and Cyrillic
// with the Russian layout's group locked (keys of the second group).
//
// Counters: "chars_per_s", the characters typed per second until type_text returns (the target has then
// handled them all); "mapping_notifies", the keymap change notifications a program gets per text;
// "wm_cpu_ms_per_1000", the CPU time openbox spent per 1000 characters (its utime + stime from /proc, read
// around each text); "wrong_chars", the characters per text that arrived wrong or not at all. xdotool types
// the same texts for comparison.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/linux/x11_headers.h"
#include "platform/linux/x11_platform.h"
#include "support/desktop_session.h"
#include "util/utf8.h"

namespace kivo::testing {
namespace {

struct Desk {
  std::unique_ptr<DesktopSession> session;
  std::unique_ptr<TextWindow> window;
  pid_t window_manager = 0;
};

// The window manager's process: the client that owns the window it names itself with.
pid_t window_manager_pid() {
  Display* d = XOpenDisplay(nullptr);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count == 1) {
    XResClientIdSpec spec{*reinterpret_cast<::Window*>(data), XRES_CLIENT_ID_PID_MASK};
    long ids_count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(d, 1, &spec, &ids_count, &ids) == Success) {
      for (long i = 0; i < ids_count; ++i)
        if (XResGetClientPid(&ids[i]) > 0) pid = XResGetClientPid(&ids[i]);
      XResClientIdsDestroy(ids_count, ids);
    }
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(d);
  return pid;
}

// utime + stime of a process, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Desk& desk() {
  static Desk desk = [] {
    Desk d;
    auto session = DesktopSession::start("1280x800x24");
    if (!session) {
      std::fprintf(stderr, "%s\n", session.error().chain().c_str());
      std::exit(1);
    }
    d.session = std::move(*session);
    auto window = TextWindow::start(std::filesystem::path(KIVO_SOURCE_DIR) / "tests/scripts/text_window.py");
    if (!window) {
      std::fprintf(stderr, "%s\n", window.error().chain().c_str());
      std::exit(1);
    }
    d.window = std::move(*window);
    d.window_manager = window_manager_pid();
    if (d.window_manager == 0) {
      std::fprintf(stderr, "the window manager's process was not found\n");
      std::exit(1);
    }
    return d;
  }();
  return desk;
}

// Counts the keymap notifications a program that does not use XKB receives while a text is typed: what
// every such program, the window manager among them, reloads its keymap for.
class MappingCounter {
 public:
  MappingCounter() {
    setenv("XKB_DISABLE", "1", 1);
    display_ = XOpenDisplay(nullptr);
    unsetenv("XKB_DISABLE");
  }
  ~MappingCounter() { XCloseDisplay(display_); }
  int count() {
    XSync(display_, False);
    int notifications = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard) ++notifications;
    }
    return notifications;
  }

 private:
  Display* display_ = nullptr;
};

std::string repeat_to(const std::string& piece, std::size_t characters) {
  std::string text;
  while (utf8_scalar_count(text) + utf8_scalar_count(piece) <= characters)
    text += piece;
  return std::string(utf8_first_chars(text + piece, characters));
}

std::string ascii_text() {
  return repeat_to("The quick brown fox jumps over the lazy dog, 1234567890! ", 1000);
}

std::string cyrillic_text() {
  return repeat_to(
      "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 \xD1\x8D\xD1\x82"
      "\xD0\xB8\xD1\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 \xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD1"
      "\x86\xD1\x83\xD0\xB7\xD1\x81\xD0\xBA\xD0\xB8\xD1\x85 \xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, "
      "\xD0\xB4"
      "\xD0\xB0 \xD0\xB2\xD1\x8B\xD0\xBF\xD0\xB5\xD0\xB9 \xD1\x87\xD0\xB0\xD1\x8E. ",
      1000);
}

// 1000 CJK characters drawn at random from `distinct` of them.
std::string cjk_text(std::size_t distinct) {
  std::mt19937 random(42);
  std::string text;
  for (std::size_t i = 0; i < 1000; ++i)
    utf8_append(text, static_cast<char32_t>(0x4E00 + 37 * (i < distinct ? i : random() % distinct)));
  return text;
}

void set_layout(const char* layouts) {
  if (std::system((std::string("setxkbmap -layout ") + layouts).c_str()) != 0) std::exit(1);
}

void lock_group(int group) {
  Display* d = XOpenDisplay(nullptr);
  XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
  XSync(d, False);
  XCloseDisplay(d);
}

// How a text is typed: kivo's type_text, or another program for comparison.
using Typist = std::function<bool(const std::string& text)>;

bool kivo_types(const std::string& text) {
  X11Platform platform;
  auto typed = platform.type_text(text, {});
  if (!typed) std::fprintf(stderr, "%s\n", typed.error().chain().c_str());
  return typed && *typed == utf8_scalar_count(text);
}

// xdotool with a delay between keys, as people use it.
Typist xdotool(int delay_ms) {
  return [delay_ms](const std::string& text) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kivo-bench-typed.txt";
    std::ofstream(file) << text;
    const int status = std::system(
        ("xdotool type --delay " + std::to_string(delay_ms) + " --file '" + file.string() + "'").c_str());
    std::filesystem::remove(file);
    return status == 0;
  };
}

void run(benchmark::State& state, const std::string& text, const char* layouts, int group,
         const Typist& typist = kivo_types) {
  Desk& d = desk();
  set_layout(layouts);
  lock_group(group);
  const std::size_t length = utf8_scalar_count(text);
  double seconds = 0, wm_ms = 0;
  int changes = 0;
  std::size_t wrong = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!d.window->request({{"cmd", "set"}, {"text", ""}})) {
      state.SkipWithError("the text window did not answer");
      return;
    }
    MappingCounter mappings;
    const double wm_before = cpu_ms(d.window_manager);
    state.ResumeTiming();
    const auto start = Clock::now();
    const bool typed = typist(text);
    // Until the window shows it all (the last piece may still be on its way).
    while (typed && d.window->text().size() < text.size() && Clock::now() - start < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.PauseTiming();
    wm_ms += cpu_ms(d.window_manager) - wm_before;
    changes += mappings.count();
    seconds += elapsed.count();
    if (!typed) {
      state.SkipWithError("typing failed");
      return;
    }
    const std::u32string want = utf8_decode(text), got = utf8_decode(d.window->text());
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i)
      wrong += i >= want.size() || i >= got.size() || want[i] != got[i];
    state.ResumeTiming();
  }
  const double texts = static_cast<double>(state.iterations());
  state.counters["chars_per_s"] = static_cast<double>(length) * texts / seconds;
  state.counters["mapping_notifies"] = changes / texts;
  state.counters["wm_cpu_ms_per_1000"] = wm_ms / texts * 1000.0 / static_cast<double>(length);
  state.counters["wrong_chars"] = static_cast<double>(wrong) / texts;
  lock_group(0);
}

void BM_TypeAscii(benchmark::State& state) {
  run(state, ascii_text(), "us", 0);
}
void BM_TypeCyrillicOnSpareKeys(benchmark::State& state) {
  run(state, cyrillic_text(), "us", 0);
}
void BM_TypeCyrillicInSecondGroup(benchmark::State& state) {
  run(state, cyrillic_text(), "us,ru", 1);
}
// Arg: the number of distinct characters.
void BM_TypeCjk(benchmark::State& state) {
  run(state, cjk_text(static_cast<std::size_t>(state.range(0))), "us", 0);
}

// For comparison: xdotool typing the same texts, with the delay it is commonly given.
void BM_XdotoolAscii(benchmark::State& state) {
  run(state, ascii_text(), "us", 0, xdotool(static_cast<int>(state.range(0))));
}
void BM_XdotoolCjk(benchmark::State& state) {
  run(state, cjk_text(65), "us", 0, xdotool(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_TypeAscii)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeCyrillicOnSpareKeys)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeCyrillicInSecondGroup)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeCjk)->Arg(65)->Arg(300)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XdotoolAscii)->Arg(12)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XdotoolCjk)->Arg(12)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo::testing
