// A lock with one permit that is taken without waiting (callers poll), may be held across awaits,
// and is released from any thread when its Permit is dropped.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace kivo {

class PermitLock {
  struct Shared {
    std::atomic<bool> held{false};
  };

 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    void release() {
      if (shared_) shared_->held.store(false, std::memory_order_release);
      shared_.reset();
    }
    explicit operator bool() const { return shared_ != nullptr; }

   private:
    std::shared_ptr<Shared> shared_;
  };

  PermitLock() : shared_(std::make_shared<Shared>()) {}

  // The permit, or nothing when it is held elsewhere.
  std::optional<Permit> try_acquire() {
    bool expected = false;
    if (!shared_->held.compare_exchange_strong(expected, true, std::memory_order_acquire))
      return std::nullopt;
    return Permit(shared_);
  }

  bool held() const { return shared_->held.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kivo
