/*
 * Runs a function on a new thread with a chosen stack size and blocks until it has finished.
 * Because the caller waits, the thread can use the caller's function and Start record by pointer.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

#include <cstring>

namespace kivo::platform {

Status run_on_stack_thread(const std::string& name, std::size_t stack_bytes,
                           const std::function<void()>& fn) {
  struct Start {
    const std::function<void()>* fn;
    std::string name;
  };
  pthread_attr_t attributes;
  if (int code = pthread_attr_init(&attributes); code != 0)
    return make_error("cannot create the thread {}: {}", name, std::strerror(code));
  int code = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  // pthread_setname_np refuses a longer name: "settings-indexer" has 16 bytes and becomes
  // "settings-indexe".
  Start start{&fn, name.substr(0, 15)};  // the kernel keeps 15 bytes of a thread's name
  if (code == 0) {
    code = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          auto* start = static_cast<Start*>(data);
          pthread_setname_np(pthread_self(), start->name.c_str());
          (*start->fn)();
          return nullptr;
        },
        &start);
  }
  pthread_attr_destroy(&attributes);
  // Covers a refused stack size as well as a failed creation; in both cases fn has not run.
  if (code != 0) return make_error("cannot create the thread {}: {}", name, std::strerror(code));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kivo::platform
