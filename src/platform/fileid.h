// Which file an open file or a name is.
#pragma once

#include <cstdint>

namespace parvelin::platform {

// Its device and inode (on Windows, its volume's serial number and its file
// ID). Zero where it has none.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool known() const { return device != 0 || file != 0; }
  friend bool operator==(const FileId&, const FileId&) = default;
};

}  // namespace parvelin::platform
