#include "runtime/blocking.h"

#include <stdexcept>

namespace kivo {

asio::thread_pool& blocking_pool() {
  // Never destroyed: threads still blocked in a tool at exit must not hold the process open.
  static auto* pool = new asio::thread_pool(kBlockingPoolThreads);
  return *pool;
}

namespace detail {

Error error_from_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unknown error");
  }
}

}  // namespace detail
}  // namespace kivo
