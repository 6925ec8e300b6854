/*
 * Walks the linked causes from the outermost error inward, appending each message to one string.
 */
#include "util/error.h"

namespace kivo {

std::string Error::chain() const {
  std::string out = message_;
  for (const Error* cause = cause_.get(); cause != nullptr; cause = cause->cause_.get()) {
    out += ": ";
    out += cause->message_;
  }
  return out;
}

}  // namespace kivo
