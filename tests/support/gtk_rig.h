// A GtkShell for tests and benchmarks: a private Xvfb, a GTK thread that builds the shell and runs its event
// loop, and script evaluation in the pages; a GTK or GLib warning fails the running test. Header-only,
// because tests/support is built without GTK; only targets that link kivo_gtk include it. One rig per
// process (GTK starts once).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/app_window.h"
#include "shell/gtk/gtk_shell.h"
#include "support/xvfb.h"

namespace kivo::testing {

// GTK and GLib warnings and criticals in the test process ("Gtk-CRITICAL", "Gtk-WARNING", "GLib-CRITICAL",
// "GLib-GObject-CRITICAL", "GLib-WARNING") are faults of the program under test: each fails the running
// test. They are written as usual as well.
inline GLogWriterOutput fail_on_gtk_warnings(GLogLevelFlags level, const GLogField* fields, gsize count,
                                             gpointer data) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length >= 0 || fields[i].value == nullptr) continue;  // a text field ends with its 0
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  const bool critical = (level & G_LOG_LEVEL_CRITICAL) != 0;
  const bool warning = (level & G_LOG_LEVEL_WARNING) != 0;
  if (((domain == "Gtk" || domain == "GLib") && (critical || warning)) ||
      (domain == "GLib-GObject" && critical)) {
    ADD_FAILURE() << domain << (critical ? "-CRITICAL: " : "-WARNING: ") << message;
  }
  return g_log_writer_default(level, fields, count, data);
}

class GtkRig {
 public:
  // Starts Xvfb, points the process at it (and at a private set of XDG folders, with no session bus), then
  // builds the shell on a GTK thread and runs its loop there.
  // `on_ready` runs on the GTK thread when the loop starts.
  static Result<std::unique_ptr<GtkRig>> start(AppContext context, GtkShellOptions options = {},
                                               std::function<void(GtkShell&)> on_ready = {}) {
    KIVO_TRY(auto xvfb, Xvfb::start());
    auto rig = std::unique_ptr<GtkRig>(new GtkRig(std::move(xvfb)));
    KIVO_TRY_STATUS(rig->launch(std::move(context), std::move(options), std::move(on_ready)));
    return rig;
  }

  ~GtkRig() {
    if (shell_) shell_->exit(0);
    // A loop that does not end is a fault of the shell: the program stops with a message instead of hanging.
    if (stopped_.valid() && stopped_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      std::fprintf(stderr, "the shell's event loop did not end\n");
      std::_Exit(3);
    }
    // The GTK thread stays parked (see launch): WebKit's clean-up at the exit of the thread that ran its
    // main loop can wait forever.
    if (thread_.joinable()) thread_.detach();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  GtkShell& shell() { return *shell_; }
  const std::string& display() const { return xvfb_->display(); }
  // The private folder that holds XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR.
  const std::filesystem::path& home() const { return home_; }

  // Runs `fn` on the GTK thread and waits for its value.
  template <typename F>
  auto on_main(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::promise<R> done;
    auto future = done.get_future();
    shell_->post_main([&] {
      if constexpr (std::is_void_v<R>) {
        fn();
        done.set_value();
      } else {
        done.set_value(fn());
      }
    });
    return future.get();
  }

  // Runs `body` as the body of an async script function in the page of window `label` and returns the
  // JSON of its value (null for undefined); a thrown exception or rejection is an error.
  Result<Json> eval(std::string_view label, std::string_view body,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    struct Call {
      std::promise<Result<Json>> done;
    };
    auto call = std::make_shared<Call>();
    auto future = call->done.get_future();
    shell_->post_main([this, call, label = std::string(label), body = std::string(body)] {
      AppWindow* window = shell_->window(label);
      if (window == nullptr) {
        call->done.set_value(make_error("window {} not found", label));
        return;
      }
      auto* holder = new std::shared_ptr<Call>(call);
      webkit_web_view_call_async_javascript_function(
          window->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Call>> owner(static_cast<std::shared_ptr<Call>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (value == nullptr) {
              (*owner)->done.set_value(
                  make_error("script failed: {}", error != nullptr ? error->message : "?"));
              g_clear_error(&error);
              return;
            }
            char* text = jsc_value_to_json(value, 0);
            Json json = text != nullptr ? Json::parse(text, nullptr, false) : Json(nullptr);
            g_free(text);
            g_object_unref(value);
            (*owner)->done.set_value(std::move(json));
          },
          holder);
    });
    if (future.wait_for(timeout) != std::future_status::ready) return make_error("script timed out");
    return future.get();
  }

  // Waits until the page of `label` has run its scripts and has the shell's bridge.
  bool wait_for_page(std::string_view label, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto ready = eval(label,
                        "return document.readyState === 'complete' && !!window.__KIVO__ && "
                        "location.protocol === 'kivo:';",
                        std::chrono::seconds(2));
      if (ready && ready->is_boolean() && ready->get<bool>()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  explicit GtkRig(std::unique_ptr<Xvfb> xvfb) : xvfb_(std::move(xvfb)) {}

  Status launch(AppContext context, GtkShellOptions options, std::function<void(GtkShell&)> on_ready) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-gtk-rig-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return make_error("cannot create a private folder");
    home_ = pattern;
    for (const char* name : {"config", "data", "cache", "runtime"})
      std::filesystem::create_directories(home_ / name);
    static std::once_flag guarded;
    std::call_once(guarded, [] { g_log_set_writer_func(fail_on_gtk_warnings, nullptr, nullptr); });
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);

    std::promise<Status> built;
    auto ready = built.get_future();
    auto stopped = std::make_shared<std::promise<void>>();
    stopped_ = stopped->get_future();
    thread_ = std::thread([this, &built, context = std::move(context), options = std::move(options),
                           on_ready = std::move(on_ready), stopped]() mutable {
      struct Stopped {
        std::shared_ptr<std::promise<void>> promise;
        ~Stopped() {
          if (promise) promise->set_value();
        }
      } stopped_at_end{stopped};
      auto shell = GtkShell::create(context, std::move(options));
      if (!shell) {
        built.set_value(shell.error());
        return;
      }
      shell_ = std::move(*shell);
      auto* promise = &built;
      shell_->run([this, promise, &on_ready]() -> Status {
        if (on_ready) on_ready(*shell_);
        promise->set_value(Status{});
        return {};
      });
      shell_.reset();  // on the GTK thread, as GTK wants
      stopped_at_end.promise->set_value();
      stopped_at_end.promise.reset();
      for (;;)
        pause();  // parked until the process ends
    });
    Status status = ready.get();
    if (!status && thread_.joinable()) thread_.join();  // it failed before running anything
    return status;
  }

  std::unique_ptr<Xvfb> xvfb_;
  std::filesystem::path home_;
  std::thread thread_;
  std::future<void> stopped_;
  std::unique_ptr<GtkShell> shell_;
};

}  // namespace kivo::testing
