// Hands the heap memory the program has freed back to the system once the main loop has been quiet for a
// moment.
//
// The allocator keeps freed memory for the next allocations of the thread that freed it: the pool threads
// that carry an agent run (requests, streamed answers, screenshots, events for the pages) or a text action
// leave most of what they used inside the process once they are done, and more of it with each run, since
// every thread's pool of free memory grows to what it once needed and is cut into pieces. Some time after
// the last closure posted to the main loop ran, the free pages of every thread's pool are given back.
#pragma once

#include <chrono>
#include <functional>

typedef struct _GSource GSource;

namespace kivo {

// How long the main loop has to be quiet before the heap is trimmed.
inline constexpr std::chrono::milliseconds kQuietBeforeHeapRelease{2000};

// Gives the free pages of the allocator's pools back to the system (malloc_trim).
void release_free_heap();

// Used on one thread; its timer runs in that thread's default main context (the main loop's on the main
// thread).
class HeapRelease {
 public:
  explicit HeapRelease(std::chrono::milliseconds quiet = kQuietBeforeHeapRelease,
                       std::function<void()> release = release_free_heap);
  ~HeapRelease();
  HeapRelease(const HeapRelease&) = delete;
  HeapRelease& operator=(const HeapRelease&) = delete;

  // Something ran: `release` runs once, when nothing has called busy() for `quiet`.
  void busy();

 private:
  void cancel();
  static int fire(void* self);

  const std::chrono::milliseconds quiet_;
  const std::function<void()> release_;
  GSource* source_ = nullptr;
};

}  // namespace kivo
