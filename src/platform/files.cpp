// What files do the same way on every system, built on each system's own
// open, read, write, commit and discard (posix/files.cpp, windows/files.cpp).
#include <string>
#include <utility>

#include "base/text.h"
#include "platform/platform.h"

namespace parvelin::platform {

Error FileError(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += QuotePath(path);
  text += ": ";
  text += ErrorText(code);
  return Error(std::move(text));
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), regular_(other.regular_), size_(other.size_) {
  other.fd_ = kNoFile;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    regular_ = other.regular_;
    size_ = other.size_;
    other.fd_ = kNoFile;
  }
  return *this;
}

InputFile::~InputFile() { Close(); }

Result<std::size_t> InputFile::ReadFull(std::span<std::uint8_t> out) {
  std::size_t used = 0;
  while (used < out.size()) {
    auto n = Read(out.subspan(used));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    used += *n;
  }
  return used;
}

Result<Bytes> InputFile::ReadRest() {
  // The size is a hint: the file is read to its end whatever it says.
  Bytes data(regular_ ? static_cast<std::size_t>(size_) + 1 : 64 * 1024);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      data.resize(data.size() * 2);
    }
    auto n = Read(std::span(data).subspan(used));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    used += *n;
  }
  data.resize(used);
  return data;
}

Result<Bytes> ReadFile(std::string_view path) {
  auto in = InputFile::Open(path);
  if (!in) {
    return in.error();
  }
  return in->ReadRest();
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    kind_ = other.kind_;
    fd_ = std::exchange(other.fd_, kNoFile);
    dir_ = std::exchange(other.dir_, kNoFile);
    old_ = std::exchange(other.old_, kNoFile);
    name_ = std::move(other.name_);
    temp_ = std::exchange(other.temp_, std::string());
    anonymous_ = other.anonymous_;
    written_ = other.written_;
    writeback_ = other.writeback_;
    waited_ = other.waited_;
  }
  return *this;
}

OutputFile::~OutputFile() { Discard(); }

Result<void> WriteFile(std::string_view path, ByteView data) {
  auto out = OutputFile::Create(path);
  if (!out) {
    return out.error();
  }
  if (auto r = out->Reserve(data.size()); !r) {
    return r;
  }
  if (auto w = out->Write(data); !w) {
    return w.error();
  }
  return out->Commit();
}

}  // namespace parvelin::platform
