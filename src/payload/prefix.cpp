// The record's encoding before Data's contents, from the name and Data's length.
#include "parvelin/payload.h"
#include "parvelin/rlp.h"

namespace parvelin::payload {

Bytes EncodeParvelinPrefix(ByteView filename, std::uint64_t data_len, std::uint8_t single_byte) {
  // The list's payload besides Data's contents: the name item, then Data's
  // header (none for one byte below 0x80, which stands for itself).
  Bytes items;
  if (filename.size() == 1 && filename[0] <= 0x7F) {
    items.push_back(filename[0]);
  } else {
    rlp::AppendStringHeader(items, filename.size());
    items.insert(items.end(), filename.begin(), filename.end());
  }
  if (data_len != 1 || single_byte > 0x7F) {
    rlp::AppendStringHeader(items, data_len);
  }

  Bytes out;
  out.reserve(9 + items.size());
  rlp::AppendListHeader(out, items.size() + data_len);
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

}  // namespace parvelin::payload
