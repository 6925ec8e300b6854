/*
 * Runs a restartable one-shot GLib timer: each busy() replaces the pending timeout, so the release
 * callback runs only after a full quiet interval.
 */
#include "shell/gtk/heap_release.h"

#include <glib.h>
#include <malloc.h>

namespace kivo {

void release_free_heap() {
  malloc_trim(0);
}

HeapRelease::HeapRelease(std::chrono::milliseconds quiet, std::function<void()> release)
    : quiet_(quiet), release_(std::move(release)) {}

HeapRelease::~HeapRelease() {
  cancel();
}

void HeapRelease::busy() {
  cancel();
  GSource* timer = g_timeout_source_new(static_cast<unsigned>(quiet_.count()));
  g_source_set_priority(timer, G_PRIORITY_LOW);
  g_source_set_callback(timer, reinterpret_cast<GSourceFunc>(&HeapRelease::fire), this, nullptr);
  g_source_attach(timer, g_main_context_get_thread_default());
  source_ = timer;
}

void HeapRelease::cancel() {
  if (source_ == nullptr) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

int HeapRelease::fire(void* self) {
  auto* release = static_cast<HeapRelease*>(self);
  // The reference is dropped and the field cleared before the callback runs, so a callback that
  // calls busy() starts a new timer instead of cancelling this one.
  g_source_unref(release->source_);
  release->source_ = nullptr;
  release->release_();
  return G_SOURCE_REMOVE;
}

}  // namespace kivo
