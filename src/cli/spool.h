// Bytes kept aside privately until they may go out: in memory while they
// are few, then in a file with no name in any directory; plaintext is
// encrypted there under a key that exists only in this process's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/secret.h"
#include "parvelin/bytes.h"
#include "parvelin/result.h"
#include "platform/platform.h"
#include "primitives/primitives.h"

namespace parvelin::cli {

class Spool {
 public:
  // Whether the bytes are plaintext, to be encrypted on disk.
  static constexpr bool kSecret = true;
  static constexpr bool kNotSecret = false;

  // Up to `memory` bytes stay in memory; beyond, everything goes to a file
  // in `dir`. A `secret` spool (plaintext) is encrypted in that file with
  // AES-128-CTR under a fresh key and IV from the system's random source.
  Spool(std::string dir, bool secret, std::size_t memory);
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  Spool(Spool&&) noexcept = default;
  Spool& operator=(Spool&&) noexcept = default;

  // Appends. Errors: the random source's; "open DIR: …" when the file
  // cannot be made, "write DIR: …".
  Result<void> Write(ByteView bytes);
  // Everything written.
  std::uint64_t size() const { return size_; }
  // Reads back in order from the start, once every Write is done; fills
  // `out` but at the end. Error: "read DIR: …".
  Result<std::size_t> ReadFull(std::span<std::uint8_t> out);

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  Result<void> Spill();
  Result<void> WriteFile(ByteView bytes);

  std::string dir_;
  bool secret_;
  std::size_t memory_;
  std::vector<SecretBuffer<>> blocks_;  // while in memory, kBlock bytes each; wiped as they go
  std::optional<platform::AnonymousFile> file_;
  std::optional<primitives::Aes128Ctr> seal_;    // encrypts what goes to the file
  std::optional<primitives::Aes128Ctr> unseal_;  // decrypts what comes back
  SecretBuffer<> scratch_;
  std::uint64_t size_ = 0;
  std::uint64_t read_ = 0;
  bool rewound_ = false;
};

}  // namespace parvelin::cli
