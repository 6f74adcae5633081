// The encoder's buffer and the RLP header arithmetic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "parvelin/bytes.h"

namespace parvelin::rlp {

// Writes the header of an item whose payload is `size` bytes into buf (at
// least 9 bytes): one byte smalltag + size below 56, else largetag + L
// followed by size in L big-endian bytes. Returns the header's length.
// Byte strings use 0x80/0xB7, lists 0xC0/0xF7.
int puthead(std::uint8_t* buf, std::uint8_t smalltag, std::uint8_t largetag, std::uint64_t size);

// Writes i big-endian in the fewest bytes that hold it (0 is the one byte
// 00) and returns that count, 1 to 8.
int putint(std::uint8_t* b, std::uint64_t i);

// The count putint writes for i.
int intsize(std::uint64_t i);

// The length of the header of an item with a payload of `size` bytes.
int headsize(std::uint64_t size);

// One list opened in an encbuf.
struct listhead {
  std::size_t offset;  // string data written when the list was opened: where its header goes
  std::size_t size;    // while open: lhsize at opening; once closed: the payload length
};

// A long byte string left in the value being encoded, copied only by toBytes.
struct strref {
  std::size_t offset;  // string data written before it
  const std::uint8_t* data;
  std::size_t size;
};

// Collects an encoding with the list headers kept apart, since a list's
// length is known only once its contents are written; toBytes puts them in
// place in one final copy, so no data is ever shifted to make room.
//
// Short byte strings are copied into str. Contents of kDeferAt bytes or more
// stay where they are and are copied once, by toBytes, straight into the
// output: for a large file that halves the copying, and the pooled buffer
// never holds a copy of it. Such a reference is valid while the value being
// encoded is, that is until the EncodeToBytes call that made it returns;
// reset drops it.
class encbuf {
 public:
  // Empties the buffer, keeping its storage.
  void reset();

  // A byte string: a single byte below 0x80 alone, else header and bytes.
  void encodeString(ByteView b);
  void encodeStringHeader(std::uint64_t size);
  // An unsigned integer: its shortest big-endian bytes as a byte string.
  void encodeUint(std::uint64_t i);

  // Opens a list; the returned handle closes it with listEnd.
  std::size_t list();
  void listEnd(std::size_t lh);

  // The exact length of the output.
  std::size_t size() const { return strlen() + lhsize_; }

  // The output as a new byte string, allocated once at its exact size.
  Bytes toBytes() const;

  // Storage held, for the pool's retention policy.
  std::size_t capacity() const { return str_.capacity(); }

  static constexpr std::size_t kDeferAt = std::size_t{64} << 10;

 private:
  // String data written so far: what str holds plus what refs point to.
  std::size_t strlen() const { return str_.size() + reflen_; }

  Bytes str_;                     // every output byte except list headers and long contents
  std::vector<strref> refs_;      // long contents, in output order
  std::size_t reflen_ = 0;        // their total size
  std::vector<listhead> lheads_;  // one per list opened, in opening order
  std::size_t lhsize_ = 0;        // total size of the headers of the closed lists
  std::array<std::uint8_t, 9> sizebuf_{};
};

}  // namespace parvelin::rlp
