// The application handle: the shell, the runtime, and the managed states registered at start-up and
// looked up by type for the rest of the run.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "runtime/runtime.h"
#include "shell/shell.h"

namespace kivo {

class App {
 public:
  App(Shell& shell, Runtime& runtime) : shell_(shell), runtime_(runtime) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell() const { return shell_; }
  Runtime& runtime() const { return runtime_; }
  Executor executor() const { return runtime_.executor(); }

  // Registers `state` under its static type; the first registration of a type wins.
  template <typename S>
  std::shared_ptr<S> manage(std::shared_ptr<S> state) {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(S)), state);
    return inserted ? state : std::static_pointer_cast<S>(it->second);
  }

  // The registered state of type S, or null when none is registered.
  template <typename S>
  std::shared_ptr<S> state() const {
    std::shared_lock lock(mutex_);
    const auto it = states_.find(std::type_index(typeid(S)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<S>(it->second);
  }

  // Emissions whose failure callers ignore.
  void emit(std::string_view event, const OrderedJson& payload) const { (void)shell_.emit(event, payload); }
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) const {
    (void)shell_.emit_to(label, event, payload);
  }

  // Starts `task` on the runtime as a task of its own.
  void spawn(Task<void> task, std::string tag = "app") const {
    runtime_.spawn(std::move(task), std::move(tag));
  }

 private:
  Shell& shell_;
  Runtime& runtime_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace kivo
