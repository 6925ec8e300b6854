/*
 * Gathers closures from several threads under one mutex and runs them in batches from a single
 * GLib idle source.
 */
#include "shell/gtk/main_queue.h"

#include <glib.h>

namespace kivo {

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
  stop();
}

void MainQueue::post(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    return;  // `fn` is destroyed here, outside the lock
  }
  queue_.push_back(std::move(fn));
  if (!scheduled_) {
    scheduled_ = true;
    source_ =
        g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&MainQueue::drain), this, nullptr);
  }
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->queue_);
    queue->scheduled_ = false;
    queue->source_ = 0;
  }
  // The lock is free here, so a closure may post again; that one waits for the next batch.
  for (auto& fn : batch)
    fn();
  if (queue->after_batch_) queue->after_batch_();
  return G_SOURCE_REMOVE;
}

void MainQueue::stop() {
  // Declared before the lock so that the closures are destroyed after it is released; their
  // destructors may wake callers.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(queue_);
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    scheduled_ = false;
  }
}

}  // namespace kivo
