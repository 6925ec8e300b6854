/*
 * Starts xdg-open as a child process and reports its outcome at most once, from whichever comes
 * first: the child's exit or the watch timer. Both callbacks share one heap record, which the exit
 * callback frees. Without an `ended` function no timer is set and the child is only reaped.
 */
#include "shell/gtk/opener.h"

#include <sys/wait.h>

#include <memory>

#include <glib.h>

namespace kivo {
namespace {

// One opener whose end is being watched; owned by the child watch, which always fires once.
struct OpenerWatch {
  std::function<void(Status)> ended;  // cleared once told
  guint timer = 0;

  void tell(Status outcome) {
    if (!ended) return;
    // Moved out and cleared before the call, so the later of the two callbacks finds nothing to
    // tell.
    auto told = std::move(ended);
    ended = nullptr;
    told(std::move(outcome));
  }
};

Status outcome_of(int wait_status) {
  if (WIFEXITED(wait_status)) {
    const int code = WEXITSTATUS(wait_status);
    if (code == 0) return {};
    return make_error("xdg-open ended with status {}", code);
  }
  if (WIFSIGNALED(wait_status)) return make_error("xdg-open was ended by signal {}", WTERMSIG(wait_status));
  return make_error("xdg-open ended abnormally");
}

void on_opener_exit(GPid pid, gint wait_status, gpointer data) {
  std::unique_ptr<OpenerWatch> watch(static_cast<OpenerWatch*>(data));
  g_spawn_close_pid(pid);
  // A timer still pending would fire on the freed record; zero means it has fired or was never
  // set.
  if (watch->timer != 0) g_source_remove(watch->timer);
  watch->tell(outcome_of(wait_status));
}

gboolean on_watch_passed(gpointer data) {
  auto* watch = static_cast<OpenerWatch*>(data);
  // The source ends with this return, so the exit callback must not remove its id again.
  watch->timer = 0;
  watch->tell(Status());
  return G_SOURCE_REMOVE;
}

}  // namespace

Status start_opener(const std::string& target, std::string_view what, std::chrono::milliseconds watch_for,
                    std::function<void(Status)> ended) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for g_child_watch_add to wait on.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, &error)) {
    Error failure = make_error("cannot start {}: {}", what, error->message);
    g_error_free(error);
    return failure;
  }
  // Both sources are added before the loop can run either: this runs on the main thread.
  auto* watch = new OpenerWatch{std::move(ended)};
  if (watch->ended) {
    watch->timer = g_timeout_add(static_cast<guint>(watch_for.count()), on_watch_passed, watch);
  }
  g_child_watch_add(pid, on_opener_exit, watch);
  return {};
}

}  // namespace kivo
