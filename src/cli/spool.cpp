// Spools: memory first, then a file with no name, encrypted when secret.
#include "cli/spool.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "parvelin/random.h"

namespace parvelin::cli {

Spool::Spool(std::string dir, bool secret, std::size_t memory)
    : dir_(std::move(dir)), secret_(secret), memory_(memory) {}

Result<void> Spool::Write(ByteView bytes) {
  // Checked before a byte is copied, so one write never lands half in memory and half in the file.
  // Exactly memory_ bytes still fit; with a limit of 0 the first non-empty write spills.
  if (!file_ && size_ + bytes.size() > memory_) {
    if (auto r = Spill(); !r) {
      return r;
    }
  }
  if (file_) {
    if (auto r = WriteFile(bytes); !r) {
      return r;
    }
    size_ += bytes.size();
    return {};
  }
  while (!bytes.empty()) {
    const std::size_t at = static_cast<std::size_t>(size_ % kBlock);
    // At offset 0 the block may not exist yet. With size_ at 1.5 MiB, block 1 is there already and
    // takes at most 512 KiB more from offset 512 KiB.
    if (at == 0 && size_ / kBlock == blocks_.size()) {
      blocks_.push_back(SecretBuffer<>::ForOverwrite(kBlock));
    }
    const std::size_t n = std::min(bytes.size(), kBlock - at);
    std::memcpy(blocks_[static_cast<std::size_t>(size_ / kBlock)].data() + at, bytes.data(), n);
    size_ += n;
    bytes = bytes.subspan(n);
  }
  return {};
}

// Moves what memory holds into a new file, and everything after it.
Result<void> Spool::Spill() {
  auto file = platform::AnonymousFile::Create(dir_);
  if (!file) {
    return file.error();
  }
  file_.emplace(std::move(*file));
  if (secret_) {
    // The key and IV live only in the two cipher states, which wipe them.
    SecretBuffer<> key_iv(primitives::Aes128Ctr::kKeySize + primitives::Aes128Ctr::kBlockSize);
    if (auto r = SystemRandom().Read(key_iv.span()); !r) {
      return r;
    }
    const ByteView key = key_iv.view().first<primitives::Aes128Ctr::kKeySize>();
    const auto iv = key_iv.view().last<primitives::Aes128Ctr::kBlockSize>();
    // CTR uses one keystream both ways, so two states with the same key and IV can each keep their
    // own position: seal_ at the end of the file, unseal_ where reading has got to.
    auto seal = primitives::Aes128Ctr::New(key);
    auto unseal = primitives::Aes128Ctr::New(key);
    if (seal && unseal) {
      seal->Start(iv);
      unseal->Start(iv);
    }
    // key and iv are views into this buffer, so both Start calls must come first.
    key_iv.clear();
    if (!seal) {
      return seal.error();
    }
    if (!unseal) {
      return unseal.error();
    }
    seal_.emplace(std::move(*seal));
    unseal_.emplace(std::move(*unseal));
  }
  // size_ already counts these bytes and stays as it is. It also tells how full the last block is:
  // 2.5 MiB goes out as 1 MiB, 1 MiB and 512 KiB.
  std::uint64_t left = size_;
  for (auto& block : blocks_) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
    auto r = WriteFile(block.view().first(n));
    // Released before the result is looked at, so memory shrinks as the file grows.
    block = {};
    if (!r) {
      return r;
    }
    left -= n;
  }
  blocks_.clear();
  return {};
}

Result<void> Spool::WriteFile(ByteView bytes) {
  if (!secret_) {
    return file_->Write(bytes);
  }
  // The caller's bytes are read-only, so each piece is encrypted into scratch_, which never needs
  // more than kBlock. Pieces must go out in order, as each moves the keystream on.
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kBlock);
    scratch_.resize(std::max(scratch_.size(), n));
    const std::span<std::uint8_t> sealed(scratch_.data(), n);
    seal_->Apply(bytes.first(n), sealed);
    if (auto r = file_->Write(sealed); !r) {
      return r;
    }
    bytes = bytes.subspan(n);
  }
  return {};
}

Result<std::size_t> Spool::ReadFull(std::span<std::uint8_t> out) {
  if (file_) {
    if (!rewound_) {
      rewound_ = true;
      if (auto r = file_->Rewind(); !r) {
        return r.error();
      }
    }
    std::size_t got = 0;
    while (got < out.size()) {
      auto n = file_->Read(out.subspan(got));
      if (!n) {
        return n.error();
      }
      if (*n == 0) {
        break;
      }
      got += *n;
    }
    // A short read is right only at the end: with 512 KiB left, a 1 MiB request must get 512 KiB.
    if (got < std::min<std::uint64_t>(out.size(), size_ - read_)) {
      // Only something outside this process could have cut the file.
      return Error("read " + QuotePath(dir_) + ": spool cut short");
    }
    if (secret_) {
      unseal_->Apply(out.first(got), out.first(got));
    }
    read_ += got;
    return got;
  }
  // Once everything is read this is 0, which tells the caller of the end.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - read_));
  for (std::size_t done = 0; done < want;) {
    const std::size_t at = static_cast<std::size_t>(read_ % kBlock);
    const std::size_t n = std::min(want - done, kBlock - at);
    std::memcpy(out.data() + done, blocks_[static_cast<std::size_t>(read_ / kBlock)].data() + at, n);
    done += n;
    read_ += n;
  }
  return want;
}

}  // namespace parvelin::cli
