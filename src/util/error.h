// Errors as values: a message with an optional cause, and Result<T>, a value or an Error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace kivo {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The outermost message alone: what a failing command hands the web UI.
  const std::string& message() const { return message_; }
  // The error this one wraps, or null.
  const Error* cause() const { return cause_.get(); }
  // Every message from the outermost inward, joined with ": " (what diagnostics print).
  std::string chain() const;
  // This error wrapped in a new outer message.
  Error wrap(std::string outer) const& { return Error(std::move(outer), *this); }
  Error wrap(std::string outer) && { return Error(std::move(outer), std::move(*this)); }

  bool operator==(const Error& other) const { return chain() == other.chain(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Builds an error from a format string.
template <typename... Args>
Error make_error(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& value) : data_(std::in_place_index<0>, value) {}          // NOLINT: implicit by design
  Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}    // NOLINT
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
      Result(U&& value)
      : data_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  const Error& error() const& { return std::get<1>(data_); }
  Error&& error() && { return std::get<1>(std::move(data_)); }

  // The same result with its error wrapped in an outer message.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return Error(std::move(outer), std::get<1>(std::move(data_)));
  }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}

  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

  Result context(std::string outer) && {
    if (ok()) return {};
    return Error(std::move(outer), std::move(*error_));
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<Result<T>> : std::true_type {};
template <typename T>
inline constexpr bool is_result_v = is_result<T>::value;

}  // namespace kivo

#define KIVO_CONCAT_INNER(a, b) a##b
#define KIVO_CONCAT(a, b) KIVO_CONCAT_INNER(a, b)

// KIVO_TRY(auto x, expr): evaluates a Result; returns its error from the enclosing function, or binds the
// value.
#define KIVO_TRY(decl, expr)                                                                         \
  auto KIVO_CONCAT(kivo_try_, __LINE__) = (expr);                                                    \
  if (!KIVO_CONCAT(kivo_try_, __LINE__)) return std::move(KIVO_CONCAT(kivo_try_, __LINE__)).error(); \
  decl = std::move(KIVO_CONCAT(kivo_try_, __LINE__)).value()

// KIVO_TRY_STATUS(expr): evaluates a Result<void>; returns its error from the enclosing function.
#define KIVO_TRY_STATUS(expr)                                          \
  do {                                                                 \
    auto kivo_try_status_ = (expr);                                    \
    if (!kivo_try_status_) return std::move(kivo_try_status_).error(); \
  } while (false)

// The same two for coroutines.
#define KIVO_CO_TRY(decl, expr)                                                                         \
  auto KIVO_CONCAT(kivo_try_, __LINE__) = (expr);                                                       \
  if (!KIVO_CONCAT(kivo_try_, __LINE__)) co_return std::move(KIVO_CONCAT(kivo_try_, __LINE__)).error(); \
  decl = std::move(KIVO_CONCAT(kivo_try_, __LINE__)).value()

#define KIVO_CO_TRY_STATUS(expr)                                          \
  do {                                                                    \
    auto kivo_try_status_ = (expr);                                       \
    if (!kivo_try_status_) co_return std::move(kivo_try_status_).error(); \
  } while (false)
