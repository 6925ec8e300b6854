/*
 * Runs one real shell for the whole test program and plays the application behind it. The shell is
 * started on first use with its windows loaded, and its callbacks record opened URLs and window
 * events and answer the pages' commands. Tests read those records through getters that share a
 * mutex with the callbacks; slow or streamed answers come from a separate runtime. A test
 * environment takes the shell down after the last test.
 */
#include "shell_rig.h"

#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace kivo::testing {
namespace {

const char* kind_name(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::close_requested:
      return "close";
    case WindowEventKind::focused:
      return "focused";
    case WindowEventKind::focus_lost:
      return "focus_lost";
    case WindowEventKind::moved:
      return "moved";
    case WindowEventKind::resized:
      return "resized";
  }
  return "?";
}

class Rig final : public ShellUnderTest {
 public:
  Rig() {
    AppContext context = build_app_context();
    context.assets = &test_page_assets();
    context.windows.push_back(
        WindowDefinition{.label = "extra", .title = "extra", .width = 320, .height = 200});
    context.windows.push_back(
        WindowDefinition{.label = "spare", .title = "spare", .width = 320, .height = 200});
    // Keeps the URL for the tests to read and starts no browser.
    GtkShellOptions options{.url_opener = [this](const std::string& url) -> Status {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
      return {};
    }};
    auto rig = GtkRig::start(std::move(context), std::move(options), [this](GtkShell& shell) {
      for (const char* label : {"main", "popover", "orb", "extra", "spare"}) {
        // Taken during setup to catch the state at the start. A failed query counts as visible, so
        // it cannot pass for a hidden window. The map is not written again, so its getter takes no
        // lock.
        visible_[label] = shell.is_window_visible(label).value_or(true);
      }
      shell.set_ipc_handler([this, &shell](IpcRequest request) { handle(shell, std::move(request)); });
      shell.set_window_event_handler([this](const WindowEvent& event) {
        // Moves and resizes are left out of the record, so tests can compare the other events
        // without them.
        if (event.kind == WindowEventKind::moved || event.kind == WindowEventKind::resized) return false;
        std::lock_guard lock(mutex_);
        events_.push_back(event.label + ":" + kind_name(event.kind));
        // True only for a close request, and not for the one of "spare", so tests can see both
        // answers to closing a window.
        return event.kind == WindowEventKind::close_requested && event.label != "spare";
      });
    });
    if (!rig) {
      ADD_FAILURE() << "the shell did not start: " << rig.error().chain();
      // A constructor cannot hand a failure to the test, and going on would use a shell that does
      // not exist.
      std::abort();
    }
    rig_ = std::move(*rig);
    for (const char* label : {"main", "popover", "orb", "extra", "spare"}) {
      if (!rig_->wait_for_page(label)) {
        ADD_FAILURE() << "the page of " << label << " did not load";
        std::abort();
      }
    }
  }

  ~Rig() override {
    // The shell goes first, because its requests post work to the runtime.
    rig_.reset();
    runtime_.stop();
  }

  GtkRig& rig() override { return *rig_; }

  std::vector<std::string> opened_urls() const override {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> window_events() const override {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::map<std::string, bool> visible_at_start() const override { return visible_; }
  std::shared_ptr<IpcChannel> held_channel() const override {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  // Each command is answered once, except "drop", which leaves the page waiting. command and args
  // refer into the request, which ends with this call, so work posted to the runtime captures
  // copies of what it needs.
  void handle(GtkShell& shell, IpcRequest request) {
    const std::string& command = request.command;
    const Json& args = request.args;
    if (command == "echo") return request.reply(OrderedJson(args));
    if (command == "where") return request.reply(OrderedJson(request.window_label));
    if (command == "on_main") return request.reply(OrderedJson(shell.is_main_thread()));
    if (command == "fail") return request.reply(Error(args.value("message", std::string("failed"))));
    if (command == "drop") return;
    if (command == "hold") {
      // The key is looked for before it is read, since operator[] on a constant object must not be
      // given a key that is missing.
      if (!args.contains("onEvent") || !args["onEvent"].is_object() || !args["onEvent"].contains(kChannelKey))
        return request.reply(Error("hold needs a channel"));
      auto channel = request.open_channel(args["onEvent"][kChannelKey].get<std::uint64_t>());
      {
        // Held only for the assignment, so the reply is sent without the lock.
        std::lock_guard lock(mutex_);
        held_ = std::move(channel);
      }
      return request.reply(OrderedJson("held"));
    }
    if (command == "later") {
      const auto delay = std::chrono::milliseconds(args.value("ms", 0));
      const OrderedJson value = args.contains("value") ? OrderedJson(args["value"]) : OrderedJson(nullptr);
      // Sleeping here keeps the shell's thread free, and makes the reply come from a runtime
      // thread.
      asio::post(runtime_.executor(), [reply = request.reply, delay, value] {
        std::this_thread::sleep_for(delay);
        reply(value);
      });
      return;
    }
    if (command == "stream") {
      const int count = args.value("count", 0);
      if (!args.contains("onEvent") || !args["onEvent"].is_object() ||
          !args["onEvent"].contains(kChannelKey)) {
        return request.reply(Error("stream needs a channel"));
      }
      auto channel = request.open_channel(args["onEvent"][kChannelKey].get<std::uint64_t>());
      // One task sends all the items and then replies, so "done" is sent after the last of them;
      // with a count of 0 it is all that is sent.
      asio::post(runtime_.executor(), [reply = request.reply, channel, count] {
        for (int i = 0; i < count; ++i)
          channel->send(OrderedJson{{"i", i}});
        reply(OrderedJson("done"));
      });
      return;
    }
    request.reply(make_error("Command {} not found", command));
  }

  Runtime runtime_{2};
  std::unique_ptr<GtkRig> rig_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> events_;
  std::map<std::string, bool> visible_;
  std::shared_ptr<IpcChannel> held_;
};

std::unique_ptr<Rig>& instance() {
  static std::unique_ptr<Rig> rig;
  return rig;
}

// Stops the shell before the program's static objects go away.
class StopAtEnd : public ::testing::Environment {
 public:
  void TearDown() override { instance().reset(); }
};
// Registered while statics are set up, before the tests run. GoogleTest takes ownership of the
// object, so it is not deleted here.
[[maybe_unused]] ::testing::Environment* const kStopAtEnd =
    ::testing::AddGlobalTestEnvironment(new StopAtEnd);

}  // namespace

// A program whose tests never ask for the shell does not start one.
ShellUnderTest& shell_under_test() {
  auto& rig = instance();
  if (!rig) rig = std::make_unique<Rig>();
  return *rig;
}

}  // namespace kivo::testing
