// The payload record every encrypted file carries, {Filename, Data}: its
// binding to the RLP codec, and its encoding in pieces for files too large to
// hold whole (the prefix before Data, and the layout read from a head).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "parvelin/bytes.h"
#include "parvelin/result.h"
#include "parvelin/rlp.h"

namespace parvelin::payload {

// On the wire: an RLP list of two byte strings, Filename then Data. Encode it
// with rlp::EncodeToBytes; decode it with rlp::DecodeBytes into a
// std::unique_ptr<Parvelin>.
struct Parvelin {
  std::string Filename;  // the input path's last element, bytes as given (UTF-8); may be empty
  Bytes Data;            // the whole file; may be empty

  // How the RLP codec sees the record. The label is the one its messages
  // print ("rlp: too few elements for main.Parvelin").
  static rlp::RecordDesc RLPDescription() {
    return {"main.Parvelin",
            {
                rlp::Field<&Parvelin::Filename>("Filename"),
                rlp::Field<&Parvelin::Data>("Data"),
            }};
  }

  friend bool operator==(const Parvelin&, const Parvelin&) = default;
};

// The bytes of a Parvelin encoding that precede Data's contents: list header,
// Filename item, Data header — from the name and Data's length alone. A
// one-byte Data's encoding depends on the byte (below 0x80 it has no header):
// pass it as `single_byte` when data_len == 1. Followed by Data's contents
// the result is exactly rlp::EncodeToBytes of the record.
Bytes EncodeParvelinPrefix(ByteView filename, std::uint64_t data_len, std::uint8_t single_byte = 0);

// What the start of a Parvelin plaintext says.
struct NeedMore {
  std::uint64_t bytes;     // give the bytes up to this offset (≤ the total length)…
  std::uint64_t from = 0;  // …from this one on: those before it are not needed
};
struct ParvelinLayout {
  Bytes Filename;             // the name; only its first max_name bytes when longer (see below)
  std::uint64_t name_offset;  // where the name's bytes start
  std::uint64_t name_len;     // the name's full length
  std::uint64_t data_offset;
  std::uint64_t data_len;
};

// The bytes of a plaintext known so far: its first bytes, and a window of
// bytes further on.
struct HeadBytes {
  ByteView prefix;  // bytes [0, prefix.size())
  std::uint64_t window_at = 0;
  ByteView window;  // bytes [window_at, window_at + window.size())
};

// `head` holds bytes of a plaintext of total length `total_len`. Returns
// NeedMore until enough is known; then either the layout (Data is
// plaintext[data_offset, data_offset + data_len)) or exactly the Error that
// rlp::DecodeBytes gives for any plaintext of that length with these bytes: same
// text, and the same identity for fixed errors. Data's contents are never
// looked at, except a one-byte Data's value for the canonical check.
//
// While the total length is not known (nullopt: a plaintext still
// arriving), the result is the layout that any complete plaintext with
// these bytes has, if it is a record at all; only a second call with the
// total length gives the verdict. A name longer than `max_name` bytes (and
// than one byte, whose canonical form must be checked) is not read: its
// bytes are not needed, and Filename holds only those of its first
// max_name bytes that `head.prefix` holds.
std::variant<NeedMore, ParvelinLayout, Error> ScanParvelinHead(
    const HeadBytes& head, std::optional<std::uint64_t> total_len,
    std::uint64_t max_name = std::numeric_limits<std::uint64_t>::max());
// The same for a head of leading bytes only.
std::variant<NeedMore, ParvelinLayout, Error> ScanParvelinHead(ByteView head, std::uint64_t total_len);

// Follows a Parvelin plaintext that passes by in order, of a length not
// known until it ends, and keeps only the bytes ScanParvelinHead needs: at
// most max_name + 28 leading bytes, and a few more after a longer name.
class ParvelinHead {
 public:
  explicit ParvelinHead(std::uint64_t max_name = std::numeric_limits<std::uint64_t>::max()) : max_name_(max_name) {}

  // The plaintext's next bytes.
  void Consume(ByteView bytes);
  // The layout of any record that starts with the bytes so far, once they
  // tell it; null before, and for bytes that start no record (Finish then
  // tells why).
  const ParvelinLayout* layout() const { return layout_ ? &*layout_ : nullptr; }
  // The verdict on the whole plaintext: every byte of it has been consumed,
  // `total` in all. The layout or the Error DecodeBytes gives for it.
  std::variant<ParvelinLayout, Error> Finish(std::uint64_t total) const;

 private:
  void keep(ByteView bytes);
  void scan();

  std::uint64_t max_name_;
  std::uint64_t pos_ = 0;  // bytes consumed
  Bytes prefix_;
  std::uint64_t window_at_ = 0;
  Bytes window_;
  std::optional<NeedMore> need_ = NeedMore{1, 0};  // none once the layout or an error is known
  std::optional<ParvelinLayout> layout_;
};

}  // namespace parvelin::payload
