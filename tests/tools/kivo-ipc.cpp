// kivo-ipc: drives kivo's native side without a display. It builds the application handle on the
// recording fake shell with the real settings state and the command dispatcher, then reads one request
// per line on standard input:
//
//   {"cmd": NAME, "args": {...}}            ("window": LABEL optionally; the default caller is "main")
//
// and prints one compact JSON line per outcome, per emitted event and per channel message:
//
//   {"reply": NAME, "ok": true, "value": ...}     {"reply": NAME, "ok": false, "error": TEXT}
//   {"event": NAME, "target": LABEL-or-null, "payload": ...}
//   {"channel": ID, "message": ...}               (a channel argument is written {"__channel__": ID})
//   {"notification": TITLE, "body": BODY}         (a desktop notification)
//
// After the end of input it waits for every pending reply, then keeps printing late events for
// `--linger SECONDS` (default 0). `--run-linger SECONDS` sets how long an ended agent run stays in the run
// list (default 4). It reads XDG_CONFIG_HOME, XDG_DATA_HOME, HOME and the kivo_ variables as kivo does.
//
// With DISPLAY set, the platform operations are the real X11 ones (input, clipboard, capture act on that
// display); without it, the display-free ones, whose desktop operations fail with a clear message.
//
// The backend is the one of the settings (kivo_BACKEND_URL, e.g. a kivo-fake-backend). The token file is
// sealed with a key that lives only as long as the process, so a sign-in holds for one run. Opened URLs
// on 127.0.0.1 are visited by a fake browser that follows the redirects: `google_sign_in` against the fake
// backend completes on its own. The browser bridge listens on the settings' port with their token when the
// browser setting is on, as in kivo; a line
//
//   {"browser": ACTION, "params": {...}, "id": N}
//
// sends one command to the paired extension through it and prints
// {"browser_reply": ACTION, "id": N, "ok": true, "value": ...} or {..., "ok": false, "error": TEXT}.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/agent_state.h"
#include "app/dispatcher.h"
#include "app/hand_offs.h"
#include "app/startup_services.h"
#include "backend/backend_state.h"
#include "browser/browser_bridge.h"
#include "context/app.h"
#include "desktop/screen_operator.h"
#include "http/http_client.h"
#include "platform/linux/x11_platform.h"
#include "runtime/runtime.h"
#include "settings/config_file.h"
#include "settings/config_state.h"
#include "support/backend_rig.h"
#include "support/fake_browser.h"
#include "support/fake_shell.h"

namespace {

using kivo::Json;
using kivo::OrderedJson;

// One JSON line at a time on standard output.
class Printer {
 public:
  void line(const OrderedJson& value) {
    const std::string text = value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class PrintingChannel : public kivo::IpcChannel {
 public:
  PrintingChannel(std::uint64_t id, Printer& printer) : id_(id), printer_(printer) {}
  std::uint64_t id() const override { return id_; }
  void send(const OrderedJson& message) override {
    OrderedJson line = OrderedJson::object();
    line["channel"] = id_;
    line["message"] = message;
    printer_.line(line);
  }

 private:
  std::uint64_t id_;
  Printer& printer_;
};

// Counts the calls still waiting for their reply.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    changed_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

OrderedJson failure_line(const OrderedJson& name, const std::string& error) {
  OrderedJson line = OrderedJson::object();
  line["reply"] = name;
  line["ok"] = false;
  line["error"] = error;
  return line;
}

// One command through the bridge, as the agent sends it, and its outcome as one line.
kivo::Task<void> browser_command(kivo::App& app, Printer& printer, Pending& pending, std::string action,
                                 Json params, Json id) {
  OrderedJson line = OrderedJson::object();
  line["browser_reply"] = action;
  line["id"] = id;
  kivo::Result<Json> result = kivo::Error("the browser bridge is not registered");
  if (auto bridge = app.state<kivo::BrowserBridge>())
    result = co_await bridge->browser_request(app, action, std::move(params));
  line["ok"] = result.ok();
  if (result)
    line["value"] = std::move(result).value();
  else
    line["error"] = result.error().message();
  printer.line(line);
  pending.done();
}

int usage() {
  std::fputs("usage: kivo-ipc [--linger SECONDS] [--run-linger SECONDS] < requests.jsonl\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double linger_seconds = 0;
  std::optional<double> run_linger_seconds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--linger" && i + 1 < argc) {
      char* end = nullptr;
      linger_seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || linger_seconds < 0) return usage();
    } else if (arg == "--run-linger" && i + 1 < argc) {
      char* end = nullptr;
      run_linger_seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || *run_linger_seconds < 0) return usage();
    } else {
      return usage();
    }
  }

  Printer printer;
  Pending pending;
  kivo::testing::FakeShell shell;
  kivo::testing::FakeBrowser browser(shell);
  kivo::Runtime runtime(2);
  kivo::App app(shell, runtime);

  // The managed states start-up registers, for the subsystems that are built.
  kivo::remove_interrupted_writes();
  const kivo::AppConfig config = kivo::load_config();
  app.manage(std::make_shared<kivo::ConfigState>(config));
  auto agent = app.manage(std::make_shared<kivo::AgentState>());
  if (run_linger_seconds) {
    agent->timings.run_linger =
        std::chrono::duration_cast<kivo::Clock::duration>(std::chrono::duration<double>(*run_linger_seconds));
  }
  kivo::register_browser_state(app);
  if (config.browser.enabled)
    kivo::start_browser_control_server(app, config.browser.port, config.browser.token);
  kivo::register_meeting_state(app);
  kivo::register_backend_state(app, kivo::testing::memory_protection());
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
    app.manage<kivo::Platform>(kivo::make_x11_platform());
  app.manage<kivo::DesktopOperator>(std::make_shared<kivo::ScreenOperator>());
  kivo::register_hand_offs(app);
  kivo::install_command_dispatcher(app);

  shell.set_event_observer([&](const kivo::testing::RecordedEvent& event) {
    OrderedJson line = OrderedJson::object();
    line["event"] = event.name;
    line["target"] = event.target ? OrderedJson(*event.target) : OrderedJson(nullptr);
    line["payload"] = event.payload;
    printer.line(line);
  });

  shell.set_notification_observer([&](const std::string& title, const std::string& body) {
    OrderedJson line = OrderedJson::object();
    line["notification"] = title;
    line["body"] = body;
    printer.line(line);
  });

  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (request.is_object() && request.contains("browser") && request["browser"].is_string()) {
      pending.add();
      app.spawn(browser_command(app, printer, pending, request["browser"].get<std::string>(),
                                request.contains("params") ? request["params"] : Json::object(),
                                request.contains("id") ? request["id"] : Json(nullptr)),
                "kivo-ipc");
      continue;
    }
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
        !request["cmd"].is_string()) {
      // Answered in turn with the calls before it, which the main thread serves in order.
      shell.post_main([&printer] {
        printer.line(
            failure_line(nullptr, "invalid request line: expected {\"cmd\": NAME, \"args\": {...}}"));
      });
      continue;
    }
    kivo::IpcRequest call;
    call.command = request["cmd"].get<std::string>();
    call.window_label = request.contains("window") && request["window"].is_string()
                            ? request["window"].get<std::string>()
                            : "main";
    call.args = request.contains("args") ? request["args"] : Json::object();
    call.open_channel = [&printer](std::uint64_t id) {
      return std::make_shared<PrintingChannel>(id, printer);
    };
    call.reply = [&printer, &pending, name = call.command](kivo::Result<OrderedJson> result) {
      if (result) {
        OrderedJson line = OrderedJson::object();
        line["reply"] = name;
        line["ok"] = true;
        line["value"] = std::move(result).value();
        printer.line(line);
      } else {
        printer.line(failure_line(name, result.error().message()));
      }
      pending.done();
    };
    pending.add();
    shell.send_ipc(std::move(call));
  }

  pending.wait_all();
  if (linger_seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(linger_seconds));
  shell.flush_main();
  shell.set_event_observer({});
  shell.set_notification_observer({});
  runtime.stop();
  // Requests still under way (a conversation being stored) finish before the runtime is destroyed.
  for (int i = 0; i < 500 && kivo::http_transfers_running() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}
