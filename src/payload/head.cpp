// The record's layout from the first bytes of a plaintext: the scan, and
// the follower that keeps only the bytes the scan needs.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "parvelin/payload.h"
#include "parvelin/rlp.h"

namespace parvelin::payload {

namespace {

// The plaintext as far as `head` holds it: its first bytes and a window
// further on. A read of a byte it does not hold stops the Stream with
// errNeedMore and remembers which bytes it would have taken. `total` is the
// plaintext's length, or UINT64_MAX while it is not known.
class headReader final : public rlp::ByteReader {
 public:
  headReader(const HeadBytes& head, std::uint64_t total) : head_(head), total_(total) {}

  Result<std::uint8_t> ReadByte() override {
    if (pos_ >= total_) {
      return rlp::ErrEOF;
    }
    std::uint8_t b = 0;
    if (!copy(pos_, {&b, 1})) {
      return errNeedMore;
    }
    ++pos_;
    return b;
  }

  Result<void> ReadFull(std::span<std::uint8_t> out) override {
    if (auto end = pastEnd(out.size())) {
      return *end;
    }
    if (!copy(pos_, out)) {
      return errNeedMore;
    }
    pos_ += out.size();
    return {};
  }

  Result<void> ReadAppend(Bytes& out, std::uint64_t n) override {
    if (auto end = pastEnd(n)) {
      return *end;
    }
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    if (!copy(pos_, std::span(out).subspan(at))) {
      out.resize(at);
      return errNeedMore;
    }
    pos_ += n;
    return {};
  }

  // Skipped bytes are never looked at, so they need not be in the head.
  Result<void> Skip(std::uint64_t n) override {
    if (auto end = pastEnd(n)) {
      return *end;
    }
    pos_ += n;
    return {};
  }

  std::optional<std::uint64_t> Unread() const override { return total_ - pos_; }

  std::uint64_t pos() const { return pos_; }
  const std::optional<NeedMore>& needed() const { return needed_; }

 private:
  // The end-of-input error for a read of n bytes that runs past the
  // plaintext's end, or no error.
  std::optional<Error> pastEnd(std::uint64_t n) {
    if (n <= total_ - pos_) {
      return std::nullopt;
    }
    const bool none = pos_ == total_;
    pos_ = total_;
    return none ? rlp::ErrEOF : rlp::ErrUnexpectedEOF;
  }
  // Copies the bytes at [at, at + out.size()) from the prefix or the
  // window, or records the first of them that neither holds.
  bool copy(std::uint64_t at, std::span<std::uint8_t> out) {
    const std::uint64_t prefix = head_.prefix.size();
    const std::uint64_t window_end = head_.window_at + head_.window.size();
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::uint64_t p = at + i;
      if (p < prefix) {
        out[i] = head_.prefix[static_cast<std::size_t>(p)];
      } else if (p >= head_.window_at && p < window_end) {
        out[i] = head_.window[static_cast<std::size_t>(p - head_.window_at)];
      } else {
        needed_ = NeedMore{at + out.size(), p};
        return false;
      }
    }
    return true;
  }

  inline static const Error errNeedMore{"rlp: head too short"};

  const HeadBytes& head_;
  std::uint64_t total_;
  std::uint64_t pos_ = 0;
  std::optional<NeedMore> needed_;
};

// Walks a Parvelin plaintext the way Decode into a std::unique_ptr<Parvelin>
// does, with the same Stream, the same checks in the same order and the same
// errors, except that Data's contents are skipped rather than copied.
Result<void> scanRecord(rlp::Stream& s, const headReader& reader, const HeadBytes& head, std::uint64_t max_name,
                        ParvelinLayout& out) {
  static const auto& rt = static_cast<const rlp::RecordType&>(rlp::TypeOf<Parvelin>());
  static const rlp::Type& ptr = rlp::TypeOf<std::unique_ptr<Parvelin>>();
  const rlp::FieldDesc& name_field = rt.fields().at(0);
  const rlp::FieldDesc& data_field = rt.fields().at(1);

  auto withPtr = [](const Error& err) {
    const auto* de = err.As<rlp::decodeError>();
    return de != nullptr && !de->ctx.empty() ? rlp::addErrorContext(err, "(" + ptr.label() + ")") : err;
  };
  // A field's error as the record decoder reports it.
  auto fieldErr = [&](const rlp::FieldDesc& f, const Error& e) {
    const Error err = rlp::wrapStreamError(e, f.type());
    if (err == rlp::EOL) {
      return withPtr(
          Error(std::make_shared<const rlp::decodeError>("too few elements", &rt, std::vector<std::string>{})));
    }
    return withPtr(rlp::addErrorContext(err, "." + std::string(f.name)));
  };

  if (auto l = s.List(); !l) {
    return withPtr(rlp::wrapStreamError(l.error(), rt));
  }

  auto nk = s.Kind();
  if (!nk) {
    return fieldErr(name_field, nk.error());
  }
  out.name_offset = reader.pos() - (nk->kind == rlp::Kind::Byte ? 1 : 0);
  if (nk->kind == rlp::Kind::String && nk->size > std::max<std::uint64_t>(max_name, 1)) {
    // A name longer than the caller will take is passed over: its contents
    // are never looked at, and only its first max_name bytes are kept, where
    // the head holds them.
    auto skipped = s.SkipString();
    if (!skipped) {
      return fieldErr(name_field, skipped.error());
    }
    out.name_len = *skipped;
    const std::uint64_t held = std::min<std::uint64_t>(
        max_name, head.prefix.size() > out.name_offset ? head.prefix.size() - out.name_offset : 0);
    const auto from = head.prefix.begin() + static_cast<std::ptrdiff_t>(out.name_offset);
    out.Filename.assign(from, from + static_cast<std::ptrdiff_t>(held));
  } else {
    auto name = s.Bytes();
    if (!name) {
      return fieldErr(name_field, name.error());
    }
    out.name_len = name->size();
    out.Filename = std::move(*name);
  }

  auto k = s.Kind();
  if (!k) {
    return fieldErr(data_field, k.error());
  }
  // A one-byte item below 0x80 is its own header.
  out.data_offset = reader.pos() - (k->kind == rlp::Kind::Byte ? 1 : 0);
  auto data_len = s.SkipString();
  if (!data_len) {
    return fieldErr(data_field, data_len.error());
  }
  out.data_len = *data_len;

  if (auto e = s.ListEnd(); !e) {
    return withPtr(rlp::wrapStreamError(e.error(), rt));
  }
  return {};
}

}  // namespace

std::variant<NeedMore, ParvelinLayout, Error> ScanParvelinHead(const HeadBytes& head,
                                                               std::optional<std::uint64_t> total_len,
                                                               std::uint64_t max_name) {
  const std::uint64_t total = total_len.value_or(std::numeric_limits<std::uint64_t>::max());
  headReader reader(head, total);
  rlp::Stream s(&reader, total);
  ParvelinLayout layout{};
  const Result<void> res = scanRecord(s, reader, head, max_name, layout);
  if (reader.needed()) {
    return *reader.needed();
  }
  if (!res) {
    return res.error();
  }
  if (total_len && reader.pos() < *total_len) {
    return rlp::ErrMoreThanOneValue;
  }
  return layout;
}

std::variant<NeedMore, ParvelinLayout, Error> ScanParvelinHead(ByteView head, std::uint64_t total_len) {
  return ScanParvelinHead(HeadBytes{head, 0, {}}, total_len);
}

namespace {
// A list header, a name header and a data header, at most 9 bytes each, and
// a one-byte Data's value: what a record holds before Data besides its name.
constexpr std::uint64_t kHeadersMax = 3 * 9 + 1;
}  // namespace

void ParvelinHead::Consume(ByteView bytes) {
  while (need_ && !bytes.empty() && need_->bytes > pos_) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), need_->bytes - pos_));
    keep(bytes.first(n));
    bytes = bytes.subspan(n);
    pos_ += n;
    if (pos_ == need_->bytes) {
      scan();
    }
  }
  pos_ += bytes.size();
}

// Until the layout is known, every byte up to the prefix's limit is kept
// (the start of a name the scan passes over among them); further on, only
// those the scan asks for, in the window, which the record's structure
// only ever asks to grow at its end.
void ParvelinHead::keep(ByteView bytes) {
  const std::uint64_t limit = max_name_ > std::numeric_limits<std::uint64_t>::max() - kHeadersMax
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : max_name_ + kHeadersMax;
  std::uint64_t at = pos_;
  if (at < limit) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), limit - at));
    prefix_.insert(prefix_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    at += n;
    bytes = bytes.subspan(n);
  }
  if (at < need_->from) {
    const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), need_->from - at));
    at += skip;
    bytes = bytes.subspan(skip);
  }
  if (bytes.empty()) {
    return;
  }
  if (window_.empty() || at != window_at_ + window_.size()) {
    window_at_ = at;
    window_.clear();
  }
  window_.insert(window_.end(), bytes.begin(), bytes.end());
}

void ParvelinHead::scan() {
  auto r = ScanParvelinHead(HeadBytes{prefix_, window_at_, window_}, std::nullopt, max_name_);
  if (auto* more = std::get_if<NeedMore>(&r)) {
    need_ = *more;
    return;
  }
  need_.reset();
  if (auto* layout = std::get_if<ParvelinLayout>(&r)) {
    layout_ = std::move(*layout);
  }
}

std::variant<ParvelinLayout, Error> ParvelinHead::Finish(std::uint64_t total) const {
  auto r = ScanParvelinHead(HeadBytes{prefix_, window_at_, window_}, total, max_name_);
  if (auto* layout = std::get_if<ParvelinLayout>(&r)) {
    return std::move(*layout);
  }
  if (auto* err = std::get_if<Error>(&r)) {
    return *err;
  }
  // Every byte a scan with the total length asks for, the scans without it
  // asked for first; reaching here would be a fault of this class.
  return Error("rlp: record head not kept");
}

}  // namespace parvelin::payload
