// The one home of secrets in memory: a buffer that wipes whatever it lets go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/wipe.h"

namespace parvelin {

// A buffer of `size()` values of T (bytes by default) for keys, scalars,
// shared secrets and plaintext. Every value it lets go is wiped first:
// when it is dropped, when it is moved from (the storage moves with it, so
// nothing stays behind), when it shrinks (the values cut off) and when it
// grows past its capacity (the old storage, once copied). Move-only, so
// that no copy is made behind its back. Values past size() are never
// secret: they are zero or were never written.
template <class T = std::uint8_t>
class SecretBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "a secret is wiped byte for byte");

 public:
  SecretBuffer() = default;
  // `n` values, zero.
  explicit SecretBuffer(std::size_t n) : data_(std::make_unique<T[]>(n)), size_(n), capacity_(n) {}
  // A copy of `values`; wiping them is the caller's business.
  explicit SecretBuffer(std::span<const T> values) : SecretBuffer(ForOverwrite(values.size())) {
    std::copy(values.begin(), values.end(), data_.get());
  }
  // `n` values left as they are: for a buffer that is written before it is
  // read, where zeroing it first would cost a pass over it.
  static SecretBuffer ForOverwrite(std::size_t n) {
    SecretBuffer b;
    b.data_ = Uninitialised(n);
    b.size_ = n;
    b.capacity_ = n;
    return b;
  }

  ~SecretBuffer() { Release(); }
  SecretBuffer(SecretBuffer&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::move(other.data_);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  std::span<T> span() { return {data(), size_}; }
  std::span<const T> view() const { return {data(), size_}; }
  // The characters of a buffer of text.
  std::string_view text() const requires std::is_same_v<T, char> { return {data(), size_}; }

  // Makes room for `n` values without moving them again below that.
  void reserve(std::size_t n) {
    if (n > capacity_) {
      Move(n);
    }
  }
  // Sets the size to `n`: values cut off are wiped, values added are zero.
  void resize(std::size_t n) {
    if (n < size_) {
      Wipe(data() + n, (size_ - n) * sizeof(T));
    } else if (n > size_) {
      reserve(n);
      std::fill(data() + size_, data() + n, T{});
    }
    size_ = n;
  }
  // Wipes every value; the capacity stays.
  void clear() { resize(0); }

 private:
  // Storage for `n` values, left as they are (make_unique_for_overwrite is
  // missing from the browser build's library).
  static std::unique_ptr<T[]> Uninitialised(std::size_t n) { return std::unique_ptr<T[]>(new T[n]); }
  // Into new storage of `capacity` values; the old storage is wiped.
  void Move(std::size_t capacity) {
    auto bigger = Uninitialised(capacity);
    std::copy(begin(), end(), bigger.get());
    Release();
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  void Release() {
    if (data_ != nullptr) {
      Wipe(data_.get(), size_ * sizeof(T));
    }
    data_.reset();
  }

  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The bytes of `bytes` moved into a secret buffer; `bytes` is wiped and
// left empty.
template <class Vector>
SecretBuffer<typename Vector::value_type> TakeSecret(Vector& bytes) {
  using T = typename Vector::value_type;
  SecretBuffer<T> out{std::span<const T>(bytes.data(), bytes.size())};
  Wipe(bytes.data(), bytes.size() * sizeof(T));
  bytes.clear();
  return out;
}

}  // namespace parvelin
