// The decoder: byte sources, the Stream, the error values and the decoders.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rlp/pool.h"
#include "rlp/typecache.h"

namespace parvelin::rlp {

std::string ToString(Kind k) {
  switch (k) {
    case Kind::Byte:
      return "Byte";
    case Kind::String:
      return "String";
    case Kind::List:
      return "List";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return concat({"Unknown(", std::to_string(static_cast<int>(k)), ")"});
}

namespace {

// ctx holds the path innermost step first, because each enclosing decoder appends its own step as
// the error travels outwards; it is therefore printed backwards. With ctx {"[2]", ".Items", "(T)"}
// the text ends in "decoding into (T).Items[2]".
std::string decodeErrorText(const std::string& msg, const Type* typ, const std::vector<std::string>& ctx) {
  std::string text = "rlp: " + msg + " for " + typ->label();
  if (!ctx.empty()) {
    text += ", decoding into ";
    for (auto it = ctx.rbegin(); it != ctx.rend(); ++it) {
      text += *it;
    }
  }
  return text;
}

// The error keeps the address of typ, not a copy, so the type descriptor must outlive every copy
// of the error.
Error newDecodeError(std::string msg, const Type& typ, std::vector<std::string> ctx = {}) {
  return Error(std::make_shared<const decodeError>(std::move(msg), &typ, std::move(ctx)));
}

}  // namespace

// The base class is initialised first, so the text is built from msg_ and ctx_ before the member
// initialisers move them away.
decodeError::decodeError(std::string msg_, const Type* typ_, std::vector<std::string> ctx_)
    : ErrorValue(decodeErrorText(msg_, typ_, ctx_)), msg(std::move(msg_)), typ(typ_), ctx(std::move(ctx_)) {}

// Turns the Stream's bare error values into decodeErrors that name the type being decoded.
// Everything else passes through unchanged, and EOL has to: decodeSliceElems takes it as the
// normal end of a list and makeStructDecoder as a missing field.
Error wrapStreamError(const Error& err, const Type& typ) {
  if (err == ErrCanonInt) {
    return newDecodeError("non-canonical integer (leading zero bytes)", typ);
  }
  if (err == ErrCanonSize) {
    return newDecodeError("non-canonical size information", typ);
  }
  if (err == ErrExpectedList) {
    return newDecodeError("expected input list", typ);
  }
  if (err == ErrExpectedString) {
    return newDecodeError("expected input string or byte", typ);
  }
  if (err == errUintOverflow) {
    return newDecodeError("input string too long", typ);
  }
  if (err == errNotAtEOL) {
    return newDecodeError("input list has too many elements", typ);
  }
  return err;
}

// Adds one step of the path to a decodeError. The error is shared and const, so a new one is made
// with the longer context, which also rebuilds its text. Errors of other kinds, EOL and ErrEOF
// among them, come back as they were.
Error addErrorContext(const Error& err, const std::string& text) {
  const decodeError* de = err.As<decodeError>();
  if (de == nullptr) {
    return err;
  }
  std::vector<std::string> ctx = de->ctx;
  ctx.push_back(text);
  return Error(std::make_shared<const decodeError>(de->msg, de->typ, std::move(ctx)));
}

// ---------------------------------------------------------------------------
// Byte sources.

Result<void> ByteReader::ReadAppend(Bytes& out, std::uint64_t n) {
  // The length may be one the input merely declares, so `out` grows by at most 64 KiB ahead of the
  // bytes that really arrive. 150000 bytes are read as 65536, 65536 and 18928.
  constexpr std::uint64_t kChunk = 64 * 1024;
  const std::size_t start = out.size();
  while (n > 0) {
    const std::size_t k = static_cast<std::size_t>(std::min(n, kChunk));
    const std::size_t at = out.size();
    out.resize(at + k);
    if (auto r = ReadFull({out.data() + at, k}); !r) {
      // Nothing was appended before this chunk, so the source's own error stands. After an earlier
      // chunk the value is cut short, which is ErrUnexpectedEOF. Either way `out` returns to the
      // length it had on entry.
      const bool none = at == start;
      out.resize(start);
      return none ? r.error() : ErrUnexpectedEOF;
    }
    n -= k;
  }
  return {};
}

Result<void> ByteReader::Skip(std::uint64_t n) {
  // The skipped bytes land here and are overwritten by each round, so skipping takes fixed memory
  // whatever n is.
  std::array<std::uint8_t, 4096> sink;
  bool first = true;
  while (n > 0) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, sink.size()));
    if (auto r = ReadFull({sink.data(), k}); !r) {
      // As in ReadAppend, the source's own error is kept only while no bytes have been consumed.
      return first ? r.error() : ErrUnexpectedEOF;
    }
    first = false;
    n -= k;
  }
  return {};
}

Result<std::uint8_t> BytesReader::ReadByte() {
  if (pos_ == data_.size()) {
    return ErrEOF;
  }
  return data_[pos_++];
}

Result<void> BytesReader::ReadFull(std::span<std::uint8_t> out) {
  const std::size_t left = data_.size() - pos_;
  if (out.size() > left) {
    // A short read uses up what was left, so the next read of at least one byte reports ErrEOF.
    // ErrEOF here means that nothing was left, ErrUnexpectedEOF that something was, but too
    // little.
    pos_ = data_.size();
    return left == 0 ? ErrEOF : ErrUnexpectedEOF;
  }
  std::memcpy(out.data(), data_.data() + pos_, out.size());
  pos_ += out.size();
  return {};
}

Result<void> BytesReader::ReadAppend(Bytes& out, std::uint64_t n) {
  const std::size_t left = data_.size() - pos_;
  // Checked before `out` is touched, so a failure leaves it unchanged, and n is known to fit in
  // size_t below.
  if (n > left) {
    pos_ = data_.size();
    return left == 0 ? ErrEOF : ErrUnexpectedEOF;
  }
  // Straight from the input into the result: one copy, no zero fill.
  const std::uint8_t* from = data_.data() + pos_;
  out.insert(out.end(), from, from + n);
  pos_ += static_cast<std::size_t>(n);
  return {};
}

Result<void> BytesReader::Skip(std::uint64_t n) {
  const std::size_t left = data_.size() - pos_;
  if (n > left) {
    pos_ = data_.size();
    return left == 0 ? ErrEOF : ErrUnexpectedEOF;
  }
  pos_ += static_cast<std::size_t>(n);
  return {};
}

// ---------------------------------------------------------------------------
// The Stream.

// What a Stream keeps between calls: the source and its limits, the header
// read ahead, and the lists it is inside.
struct Stream::state {
  // One list the Stream is inside.
  struct listpos {
    std::uint64_t pos = 0;   // payload bytes consumed so far, item headers included
    std::uint64_t size = 0;  // the list's payload length
  };
  // What readKind found: the item's kind and payload length, and the error, if any, that Kind is
  // to keep with them.
  struct kindResult {
    rlp::Kind kind;
    std::uint64_t size;
    std::optional<Error> err;
  };
  // Marks that no header is read ahead, so that the next Kind call has to read one.
  static constexpr rlp::Kind kindNone = static_cast<rlp::Kind>(-1);

  // The public operations of the same names.
  void Reset(ByteReader* src, std::uint64_t inputLimit);
  Result<Item> Kind();
  Result<std::uint64_t> List();
  Result<void> ListEnd();
  Result<parvelin::Bytes> Bytes();
  Result<std::uint64_t> SkipString();
  Result<std::uint64_t> Uint(unsigned maxbits);

  kindResult readKind();
  Result<std::uint64_t> readUint(std::uint8_t k);
  Result<void> readFull(std::span<std::uint8_t> buf);
  Result<std::uint8_t> readByte();
  Result<void> willRead(std::uint64_t n);
  Result<void> readAppend(parvelin::Bytes& out, std::uint64_t n);
  Result<void> skip(std::uint64_t n);

  ByteReader* r = nullptr;
  // Input bytes that may still be read; it has a meaning only while `limited` is true.
  std::uint64_t remaining = 0;
  bool limited = false;
  // Scratch space for big-endian integers, right-aligned with zeros in front; readUint and Uint
  // both use it.
  std::array<std::uint8_t, 8> uintbuf{};
  // The header read ahead: kind, size, byteval and kinderr belong together and hold until the item
  // is consumed, which sets kind back to kindNone.
  rlp::Kind kind = kindNone;
  std::uint64_t size = 0;
  // The value of a Kind::Byte item. Such an item is its own header, with size 0, so its one byte
  // is already consumed when Kind returns.
  std::uint8_t byteval = 0;
  std::optional<Error> kinderr;
  // The innermost list is at the back. In each entry pos never exceeds size, which keeps the
  // subtractions of the two from wrapping.
  std::vector<listpos> stack;
};

Stream::Stream() : st_(std::make_unique<state>()) {}
Stream::Stream(ByteReader* r, std::uint64_t inputLimit) : Stream() { Reset(r, inputLimit); }
Stream::~Stream() = default;
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;

void Stream::Reset(ByteReader* r, std::uint64_t inputLimit) { st_->Reset(r, inputLimit); }
Result<Stream::Item> Stream::Kind() { return st_->Kind(); }
Result<std::uint64_t> Stream::List() { return st_->List(); }
Result<void> Stream::ListEnd() { return st_->ListEnd(); }
Result<parvelin::Bytes> Stream::Bytes() { return st_->Bytes(); }
Result<std::uint64_t> Stream::SkipString() { return st_->SkipString(); }
Result<std::uint64_t> Stream::Uint(unsigned maxbits) { return st_->Uint(maxbits); }

void Stream::state::Reset(ByteReader* src, std::uint64_t inputLimit) {
  r = src;
  // A limit of 0 means that none was given. The source is then asked how much it has unread, and
  // only if it cannot tell does the Stream run without a limit, where a top-level length is not
  // checked in advance.
  if (inputLimit > 0) {
    remaining = inputLimit;
    limited = true;
  } else if (auto unread = src != nullptr ? src->Unread() : std::nullopt) {
    remaining = *unread;
    limited = true;
  } else {
    remaining = 0;
    limited = false;
  }
  stack.clear();
  size = 0;
  kind = kindNone;
  kinderr.reset();
  byteval = 0;
}

// Every read passes through here first, to be charged to the innermost list and to the input
// limit. Only the innermost list is charged; ListEnd passes the total on to the enclosing one.
Result<void> Stream::state::willRead(std::uint64_t n) {
  // Any read invalidates the header held, even when one of the checks below then fails.
  kind = kindNone;
  if (!stack.empty()) {
    listpos& tos = stack.back();
    if (n > tos.size - tos.pos) {
      return ErrElemTooLarge;
    }
    tos.pos += n;
  }
  if (limited) {
    if (n > remaining) {
      return ErrValueTooLarge;
    }
    remaining -= n;
  }
  return {};
}

Result<std::uint8_t> Stream::state::readByte() {
  if (auto w = willRead(1); !w) {
    return w.error();
  }
  auto b = r->ReadByte();
  // willRead has already allowed this byte, so a source that ends here ended too early.
  if (!b && b.error() == ErrEOF) {
    return ErrUnexpectedEOF;
  }
  return b;
}

Result<void> Stream::state::readFull(std::span<std::uint8_t> buf) {
  if (auto w = willRead(buf.size()); !w) {
    return w;
  }
  auto rd = r->ReadFull(buf);
  if (!rd && rd.error() == ErrEOF) {
    return ErrUnexpectedEOF;
  }
  return rd;
}

// readFull into new storage at the end of `out`.
Result<void> Stream::state::readAppend(parvelin::Bytes& out, std::uint64_t n) {
  if (auto w = willRead(n); !w) {
    return w;
  }
  auto rd = r->ReadAppend(out, n);
  if (!rd && rd.error() == ErrEOF) {
    return ErrUnexpectedEOF;
  }
  return rd;
}

// Consumes n bytes without keeping them.
Result<void> Stream::state::skip(std::uint64_t n) {
  if (auto w = willRead(n); !w) {
    return w;
  }
  auto rd = r->Skip(n);
  if (!rd && rd.error() == ErrEOF) {
    return ErrUnexpectedEOF;
  }
  return rd;
}

// Reads the k-byte length that follows a long header, k being 1 to 8. The bytes 01 00 give 256. A
// leading zero is refused as ErrCanonSize; for k = 1 that is left to the caller, whose check for
// lengths below 56 covers zero.
Result<std::uint64_t> Stream::state::readUint(std::uint8_t k) {
  if (k == 0) {
    kind = kindNone;
    return std::uint64_t{0};
  }
  if (k == 1) {
    auto b = readByte();
    if (!b) {
      return b.error();
    }
    return std::uint64_t{*b};
  }
  const std::size_t start = 8 - k;
  std::fill(uintbuf.begin(), uintbuf.begin() + static_cast<std::ptrdiff_t>(start), 0);
  if (auto rd = readFull({uintbuf.data() + start, k}); !rd) {
    return rd.error();
  }
  if (uintbuf[start] == 0) {
    return ErrCanonSize;
  }
  std::uint64_t v = 0;
  for (std::uint8_t b : uintbuf) {
    v = (v << 8) | b;
  }
  return v;
}

// Reads one header. The first byte decides: below 0x80 it is the value itself; 0x80 to 0xB7 is a
// string of 0 to 55 bytes; 0xB8 to 0xBF a string whose length takes the next 1 to 8 bytes. From
// 0xC0 and 0xF8 on, the same two forms stand for lists.
Stream::state::kindResult Stream::state::readKind() {
  auto first = readByte();
  if (!first) {
    Error err = first.error();
    // Outside any list, having no byte for another header is the ordinary end of input, so callers
    // get ErrEOF. Inside a list the same condition stays an error.
    if (stack.empty() && (err == ErrValueTooLarge || err == ErrUnexpectedEOF)) {
      err = ErrEOF;
    }
    return {rlp::Kind::Byte, 0, err};
  }
  byteval = 0;
  const std::uint8_t b = *first;
  if (b < 0x80) {
    byteval = b;
    return {rlp::Kind::Byte, 0, std::nullopt};
  }
  if (b < 0xB8) {
    return {rlp::Kind::String, std::uint64_t{b} - 0x80u, std::nullopt};
  }
  if (b < 0xC0) {
    auto n = readUint(static_cast<std::uint8_t>(b - 0xB7));
    if (!n) {
      return {rlp::Kind::String, 0, n.error()};
    }
    // The long form is canonical only where the short one cannot serve: B8 37 declares 55 bytes,
    // which the single byte B7 expresses, so it is ErrCanonSize.
    return {rlp::Kind::String, *n, *n < 56 ? std::optional<Error>(ErrCanonSize) : std::nullopt};
  }
  if (b < 0xF8) {
    return {rlp::Kind::List, std::uint64_t{b} - 0xC0u, std::nullopt};
  }
  auto n = readUint(static_cast<std::uint8_t>(b - 0xF7));
  if (!n) {
    return {rlp::Kind::List, 0, n.error()};
  }
  return {rlp::Kind::List, *n, *n < 56 ? std::optional<Error>(ErrCanonSize) : std::nullopt};
}

// Looks at the next item without consuming its payload. The result is kept, errors included, so
// repeated calls return the same answer until the item is consumed or the Stream is reset.
Result<Stream::Item> Stream::state::Kind() {
  if (static_cast<int>(kind) < 0) {
    kinderr.reset();
    // At the end of the current list nothing is read or kept: Kind returns EOL again and again
    // until ListEnd is called.
    if (!stack.empty() && stack.back().pos == stack.back().size) {
      return EOL;
    }
    kindResult k = readKind();
    // Must follow readKind, whose reads set kind to kindNone through willRead.
    kind = k.kind;
    size = k.size;
    kinderr = std::move(k.err);
    if (!kinderr) {
      // The header's bytes are charged already; now its declared length.
      if (!stack.empty()) {
        // In C3 83 01 02 the list has 3 payload bytes and the inner header used one, so 2 are left
        // for a string that claims 3: ErrElemTooLarge, before anything is allocated for it.
        if (size > stack.back().size - stack.back().pos) {
          kinderr = ErrElemTooLarge;
        }
      } else if (limited && size > remaining) {
        kinderr = ErrValueTooLarge;
      }
    }
  }
  if (kinderr) {
    return *kinderr;
  }
  return Item{kind, size};
}

Result<std::uint64_t> Stream::state::List() {
  auto k = Kind();
  if (!k) {
    return k.error();
  }
  if (k->kind != rlp::Kind::List) {
    // The header stays read ahead, so the caller may still take the item as a string.
    return ErrExpectedList;
  }
  // The new list starts with nothing consumed. Its payload is not yet charged to the enclosing
  // list; ListEnd does that.
  stack.push_back({0, k->size});
  kind = kindNone;
  size = 0;
  return k->size;
}

Result<void> Stream::state::ListEnd() {
  if (stack.empty()) {
    return errNotInList;
  }
  // A list can be closed only when its whole payload is consumed; otherwise it stays open and the
  // Stream is unchanged.
  if (stack.back().pos != stack.back().size) {
    return errNotAtEOL;
  }
  const std::uint64_t done = stack.back().size;
  stack.pop_back();
  if (!stack.empty()) {
    // Kind checked that this payload fits in the enclosing list, and nothing was read from that
    // list directly in between, so its pos stays within its size.
    stack.back().pos += done;
  }
  kind = kindNone;
  size = 0;
  return {};
}

Result<parvelin::Bytes> Stream::state::Bytes() {
  auto k = Kind();
  if (!k) {
    return k.error();
  }
  switch (k->kind) {
    case rlp::Kind::Byte:
      kind = kindNone;
      return parvelin::Bytes{byteval};
    case rlp::Kind::String: {
      // Kind has checked the length against what the list and the input
      // have left, so this allocation is bounded by the input.
      parvelin::Bytes b;
      if (auto rd = readAppend(b, k->size); !rd) {
        return rd.error();
      }
      // A single byte below 0x80 must stand alone: 81 05 is refused because 05 encodes the same
      // string.
      if (k->size == 1 && b[0] < 0x80) {
        return ErrCanonSize;
      }
      return b;
    }
    default:
      return ErrExpectedString;
  }
}

// Follows Bytes, with the same checks of canonical form, but keeps no payload. It returns the
// payload's length, 1 for a lone byte.
Result<std::uint64_t> Stream::state::SkipString() {
  auto k = Kind();
  if (!k) {
    return k.error();
  }
  switch (k->kind) {
    case rlp::Kind::Byte:
      kind = kindNone;
      return std::uint64_t{1};
    case rlp::Kind::String:
      if (k->size == 1) {
        // One byte behind a header: canonical only from 0x80 on.
        std::uint8_t b = 0;
        if (auto rd = readFull({&b, 1}); !rd) {
          return rd.error();
        }
        if (b < 0x80) {
          return ErrCanonSize;
        }
      } else if (auto sk = skip(k->size); !sk) {
        return sk.error();
      }
      return k->size;
    default:
      return ErrExpectedString;
  }
}

Result<std::uint64_t> Stream::state::Uint(unsigned maxbits) {
  auto k = Kind();
  if (!k) {
    return k.error();
  }
  switch (k->kind) {
    case rlp::Kind::Byte:
      if (byteval == 0) {
        return ErrCanonInt;  // zero is the empty string
      }
      kind = kindNone;
      return std::uint64_t{byteval};
    case rlp::Kind::String: {
      // Refused before the payload is read, so the header stays read ahead. With maxbits 16, a
      // string of 3 bytes is an overflow.
      if (k->size > maxbits / 8) {
        return errUintOverflow;
      }
      if (k->size == 0) {
        kind = kindNone;
        return std::uint64_t{0};
      }
      const std::size_t start = 8 - static_cast<std::size_t>(k->size);
      // Right-aligns the payload: for 82 04 00 start is 6, the last two bytes become 04 00, and
      // the loop below gives 1024.
      std::fill(uintbuf.begin(), uintbuf.begin() + static_cast<std::ptrdiff_t>(start), 0);
      if (auto rd = readFull({uintbuf.data() + start, static_cast<std::size_t>(k->size)}); !rd) {
        return rd.error();
      }
      if (uintbuf[start] == 0) {
        return ErrCanonInt;
      }
      std::uint64_t v = 0;
      for (std::uint8_t b : uintbuf) {
        v = (v << 8) | b;
      }
      // The value fits in a lone byte, so the header before it is superfluous: 81 7F must be
      // written 7F.
      if (k->size == 1 && v < 0x80) {
        return ErrCanonSize;
      }
      return v;
    }
    default:
      return ErrExpectedString;
  }
}

Result<void> Stream::decodeValue(void* target, const Type& typ) {
  const typeinfo& info = cachedTypeInfo(typ, {});
  if (info.decoderErr) {
    return *info.decoderErr;
  }
  auto res = info.decoder(*this, target);
  if (!res) {
    // The outermost type is added only when there is a path to put it in front of. Without one,
    // the failure is at this level and the text already names its type.
    if (const decodeError* de = res.error().As<decodeError>(); de != nullptr && !de->ctx.empty()) {
      return addErrorContext(res.error(), concat({"(", typ.label(), ")"}));
    }
  }
  return res;
}

// ---------------------------------------------------------------------------
// The decoders.

namespace {

Result<void> decodeString(Stream& s, void* val) {
  auto b = s.Bytes();
  if (!b) {
    return wrapStreamError(b.error(), TypeOf<std::string>());
  }
  static_cast<std::string*>(val)->assign(b->begin(), b->end());
  return {};
}

Result<void> decodeByteSlice(Stream& s, void* val) {
  auto b = s.Bytes();
  if (!b) {
    return wrapStreamError(b.error(), TypeOf<parvelin::Bytes>());
  }
  *static_cast<parvelin::Bytes*>(val) = std::move(*b);
  return {};
}

decoderFunc makeUintDecoder(const UintType& ut) {
  // The decoder holds a reference to the descriptor, as those below do, so type descriptors must
  // outlive the decoders made for them.
  return [&ut](Stream& s, void* val) -> Result<void> {
    auto v = s.Uint(ut.bits());
    if (!v) {
      return wrapStreamError(v.error(), ut);
    }
    ut.Set(val, *v);
    return {};
  };
}

// Fills the slice with the elements up to the end of the current list.
Result<void> decodeSliceElems(Stream& s, const SliceType& st, const typeinfo& elem, void* val) {
  // Old elements go first, so the result never mixes two decodes. If an element fails, those
  // decoded before it remain in the slice.
  st.Clear(val);
  for (std::size_t i = 0;; ++i) {
    void* e = st.Append(val);
    if (auto r = callDecoder(elem, s, e); !r) {
      // An element is appended before it is known whether the input has one, so the last one is
      // taken off again, both at the end of the list and on an error.
      st.PopBack(val);
      if (r.error() == EOL) {
        return {};
      }
      return addErrorContext(r.error(), concat({"[", std::to_string(i), "]"}));
    }
  }
}

// elem is dereferenced only when the decoder runs, so its typeinfo may still be incomplete here,
// but it must stay at this address for as long as the decoder is used.
decoderFunc makeListDecoder(const SliceType& st, const typeinfo* elem, bool tail) {
  if (tail) {
    // The rest of the enclosing record's list; the record closes it.
    return [&st, elem](Stream& s, void* val) { return decodeSliceElems(s, st, *elem, val); };
  }
  return [&st, elem](Stream& s, void* val) -> Result<void> {
    if (auto l = s.List(); !l) {
      return wrapStreamError(l.error(), st);
    }
    if (auto r = decodeSliceElems(s, st, *elem, val); !r) {
      return r;
    }
    if (auto e = s.ListEnd(); !e) {
      return wrapStreamError(e.error(), st);
    }
    return {};
  };
}

// Decodes into the record the place holds, or into a new one that is stored
// only when decoding succeeded: a failed decode leaves an empty place empty.
decoderFunc makePtrDecoder(const PointerType& pt, const typeinfo* elem) {
  return [&pt, elem](Stream& s, void* val) -> Result<void> {
    // An object already held is decoded in place, so a failure can leave it partly changed.
    if (void* held = pt.Get(val); held != nullptr) {
      return callDecoder(*elem, s, held);
    }
    void* fresh = pt.New();
    auto r = callDecoder(*elem, s, fresh);
    if (r) {
      pt.Store(val, fresh);
    } else {
      pt.Delete(fresh);
    }
    return r;
  };
}

// Under "nil": an empty string or empty list stands for an empty place.
decoderFunc makeOptionalPtrDecoder(const PointerType& pt, const typeinfo* elem) {
  decoderFunc inner = makePtrDecoder(pt, elem);
  return [&pt, inner = std::move(inner)](Stream& s, void* val) -> Result<void> {
    auto k = s.Kind();
    if (!k) {
      return wrapStreamError(k.error(), pt);
    }
    // A lone byte also has size 0 but is a real value, so it goes on to the inner decoder; only 80
    // and C0 count as empty.
    if (k->size == 0 && k->kind != Kind::Byte) {
      if (k->kind == Kind::List) {
        (void)s.List();
        (void)s.ListEnd();
      } else {
        (void)s.Bytes();
      }
      // The empty item has been consumed above, so the next field starts at the right place;
      // whatever the pointer held is dropped.
      pt.Reset(val);
      return {};
    }
    return inner(s, val);
  };
}

decoderFunc makeStructDecoder(const RecordType& rt, std::vector<field> fields) {
  return [&rt, fields = std::move(fields)](Stream& s, void* val) -> Result<void> {
    if (auto l = s.List(); !l) {
      return wrapStreamError(l.error(), rt);
    }
    // Fields are matched to list elements by order alone. With two integer fields, C1 05 fills the
    // first and meets EOL at the second, giving "too few elements"; C3 05 06 07 leaves 07 unread
    // and fails at ListEnd.
    for (const field& f : fields) {
      const FieldDesc& fd = rt.fields()[f.index];
      if (auto r = callDecoder(*f.info, s, fd.place(val)); !r) {
        if (r.error() == EOL) {
          return newDecodeError("too few elements", rt);
        }
        return addErrorContext(r.error(), concat({".", fd.name}));
      }
    }
    if (auto e = s.ListEnd(); !e) {
      return wrapStreamError(e.error(), rt);
    }
    return {};
  };
}

pool<Stream>& streamPool() {
  static pool<Stream> p(8);
  return p;
}

}  // namespace

decoderFunc makeDecoder(const Type& typ, tags opts, const bindingParts& parts) {
  switch (typ.kind()) {
    case TypeKind::kUint:
      return makeUintDecoder(static_cast<const UintType&>(typ));
    case TypeKind::kString:
      return decodeString;
    case TypeKind::kBytes:
      // Under tail the bytes are separate elements of the enclosing list, not one string, so they
      // take the element-by-element decoder.
      if (opts.tail) {
        return makeListDecoder(static_cast<const SliceType&>(typ), parts.elem, opts.tail);
      }
      return decodeByteSlice;
    case TypeKind::kSlice:
      return makeListDecoder(static_cast<const SliceType&>(typ), parts.elem, opts.tail);
    case TypeKind::kPointer:
      if (opts.nilOK) {
        return makeOptionalPtrDecoder(static_cast<const PointerType&>(typ), parts.elem);
      }
      return makePtrDecoder(static_cast<const PointerType&>(typ), parts.elem);
    case TypeKind::kRecord:
      return makeStructDecoder(static_cast<const RecordType&>(typ), parts.fields);
    case TypeKind::kUnsupported:
      break;
  }
  return nullptr;
}

Result<void> decodeBytes(ByteView b, void* target, const Type& typ) {
  BytesReader reader(b);
  std::unique_ptr<Stream> s = streamPool().Get();
  s->Reset(&reader, b.size());
  Result<void> res = s->decodeValue(target, typ);
  // The reader lives in this call, so the Stream must let go of it before it returns to the pool.
  // This also clears the state a failed decode leaves, such as open lists.
  s->Reset(nullptr, 0);
  streamPool().Put(std::move(s));
  if (!res) {
    return res;
  }
  // Exactly one value is accepted: 05 06 decodes 5 and then fails here, with the target already
  // written.
  if (reader.Len() > 0) {
    return ErrMoreThanOneValue;
  }
  return {};
}

}  // namespace parvelin::rlp
