// Fuzzes streaming decryption against the whole-message path.
// Input: one mode byte, then either a whole message (mode even) or a
// plaintext that is encrypted for the fixed key first (mode odd), so that
// malformed records arrive behind a valid tag.
// Oracle: both paths give the same error text, or write the same file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/cli.h"
#include "cli/stream.h"
#include "fixture.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"
#include "platform/platform.h"

using namespace parvelin;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  std::string error;
  std::string name;
  std::string data;
  bool operator==(const Outcome&) const = default;
};

// Takes whatever the run wrote to the working directory, and clears it.
Outcome Collect(const Result<void>& r) {
  Outcome o;
  if (!r) {
    o.error = r.error().text();
  }
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name == "msg") {
      continue;
    }
    if (!o.name.empty() || !r) {
      std::abort();  // more than one output, or output despite an error
    }
    std::ifstream f(e.path(), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    o.name = name;
    o.data = s.str();
    fs::remove_all(e.path());
  }
  return o;
}

Outcome WholePath(ByteView msg) {
  auto pt = fuzz::Recipient().Decrypt(msg);
  if (!pt) {
    return Collect(pt.error());
  }
  std::unique_ptr<payload::Parvelin> record;
  if (auto d = rlp::DecodeBytes(*pt, &record); !d) {
    return Collect(d);
  }
  // Under the sender's name, held to the sender's rules as the stream's is.
  auto path = platform::ReceivedPath(record->Filename, record->Filename.size());
  if (!path) {
    return Collect(path.error());
  }
  auto out = platform::OutputFile::Create(*path, platform::ChosenBy::kSender);
  if (!out) {
    return Collect(out.error());
  }
  if (auto r = out->Reserve(record->Data.size()); !r) {
    return Collect(r);
  }
  if (auto w = out->Write(record->Data); !w) {
    return Collect(w);
  }
  return Collect(out->Commit());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path dir = fs::temp_directory_path() / ("parvelin-stream-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const ByteView rest(data + 1, size - 1);
  const Bytes msg = (data[0] & 1) != 0 ? fuzz::MessageFor(rest) : Bytes(rest.begin(), rest.end());
  const Outcome whole = WholePath(msg);
  std::ofstream("msg", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(msg.data()), static_cast<std::streamsize>(msg.size()));
  auto in = platform::InputFile::Open("msg");
  if (!in) {
    std::abort();
  }
  const std::string prv = crypto::EncodeHex(math::PaddedBigBytes(fuzz::Recipient().D, 32));
  const Outcome streamed = Collect(cli::DecryptFile(*in, std::nullopt, prv, {64, 2, (data[0] & 2) != 0}));
  if (!(whole == streamed)) {
    std::abort();
  }
  return 0;
}
