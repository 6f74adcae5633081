// Whole files through the platform layer, for tests: what the tool itself
// never does, since it streams everything.
#pragma once

#include <span>
#include <string_view>

#include "parvelin/bytes.h"
#include "parvelin/result.h"
#include "platform/platform.h"

namespace parvelin::testing {

// Everything from the input's position to its end; its size is a hint only.
// Error: "read PATH: …".
inline Result<Bytes> ReadRest(platform::InputFile& in) {
  Bytes data(in.regular() ? static_cast<std::size_t>(in.size()) + 1 : 64 * 1024);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      data.resize(data.size() * 2);
    }
    auto n = in.Read(std::span(data).subspan(used));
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

// A whole file. Errors: "open PATH: …", "read PATH: …".
inline Result<Bytes> ReadFile(std::string_view path) {
  auto in = platform::InputFile::Open(path);
  if (!in) {
    return in.error();
  }
  return ReadRest(*in);
}

// `data` written to `path` through an OutputFile, as the tool writes an
// output (in place after Reserve where that is how the path is written).
inline Result<void> WriteFile(std::string_view path, ByteView data) {
  auto out = platform::OutputFile::Create(path);
  if (!out) {
    return out.error();
  }
  if (auto r = out->Reserve(data.size()); !r) {
    return r;
  }
  if (auto w = out->Write(data); !w) {
    return w;
  }
  return out->Commit();
}

}  // namespace parvelin::testing
