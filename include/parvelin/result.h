// Error values and the Result type every fallible operation returns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace parvelin {

// What an error carries: one line of text, the text the user finally sees.
// Layers that need more structure (the RLP decoder's type and context)
// derive from it.
class ErrorValue {
 public:
  explicit ErrorValue(std::string text) : text_(std::move(text)) {}
  virtual ~ErrorValue() = default;
  ErrorValue(const ErrorValue&) = delete;
  ErrorValue& operator=(const ErrorValue&) = delete;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A shared, immutable error value. Two Errors are equal only when they are
// the same value: fixed errors are made once and compared by identity, so
// the same text made twice is not equal.
class Error {
 public:
  explicit Error(std::string text) : value_(std::make_shared<const ErrorValue>(std::move(text))) {}
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  const std::string& text() const { return value_->text(); }

  // The value as a derived type, or null when it is not one.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(value_.get());
  }

  friend bool operator==(const Error& a, const Error& b) { return a.value_ == b.value_; }
  friend bool operator!=(const Error& a, const Error& b) { return !(a == b); }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// Either a value or an error, never both. Test it before use: value() (and
// * and ->) on an error, or error() on a value, is a programming error. The
// Result owns its value; move it out with std::move(r).value().
template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit, so that a function returns a value or an error as it is.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  explicit operator bool() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // implicit, as above

  explicit operator bool() const { return !error_; }
  bool ok() const { return !error_; }
  // Only when !ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace parvelin
