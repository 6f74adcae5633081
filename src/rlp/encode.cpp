// The encoder: header arithmetic, the encoding buffer and the writers.
#include <cstring>
#include <string>
#include <utility>

#include "rlp/encbuf.h"
#include "rlp/pool.h"
#include "rlp/typecache.h"

namespace parvelin::rlp {

// Turns a typed value into RLP bytes in two stages. The writers first walk the value and append to
// an encbuf: short data goes into str_, while list headers and long strings are only noted with
// their offsets, because a list's size is known only once its contents are written. toBytes then
// merges the three in offset order. encodeValue runs the whole path: a pooled buffer, the cached
// binding, its writer, the output. makeWriter supplies the writers when the type cache builds a
// binding.
int putint(std::uint8_t* b, std::uint64_t i) {
  const int n = intsize(i);
  // Filling from the last byte backwards puts the most significant byte first: 1024 becomes 04 00.
  for (int k = n - 1; k >= 0; --k) {
    b[k] = static_cast<std::uint8_t>(i);
    i >>= 8;
  }
  return n;
}

int intsize(std::uint64_t i) {
  // Starting at 1 makes zero take one byte; 1024 shifts to 4, then to 0, giving 2.
  int size = 1;
  for (i >>= 8; i != 0; i >>= 8) {
    ++size;
  }
  return size;
}

// Must agree with what puthead returns, since listEnd counts header bytes before they are written:
// 55 gives 1, 56 gives 2, 256 gives 3.
int headsize(std::uint64_t size) {
  if (size < 56) {
    return 1;
  }
  return 1 + intsize(size);
}

int puthead(std::uint8_t* buf, std::uint8_t smalltag, std::uint8_t largetag, std::uint64_t size) {
  if (size < 56) {
    buf[0] = static_cast<std::uint8_t>(smalltag + size);
    return 1;
  }
  // The length goes in first because the tag depends on its width. For size 1024 and largetag
  // 0xB7, putint writes 04 00 and returns 2, so the header is B9 04 00. buf needs room for 9
  // bytes.
  const int sizesize = putint(buf + 1, size);
  buf[0] = static_cast<std::uint8_t>(largetag + sizesize);
  return sizesize + 1;
}

void encbuf::reset() {
  lhsize_ = 0;
  str_.clear();
  // These entries point into the caller's value, so they must not outlive one encoding.
  refs_.clear();
  reflen_ = 0;
  lheads_.clear();
}

void encbuf::encodeStringHeader(std::uint64_t size) {
  if (size < 56) {
    str_.push_back(static_cast<std::uint8_t>(0x80 + size));
    return;
  }
  const int sizesize = putint(sizebuf_.data() + 1, size);
  sizebuf_[0] = static_cast<std::uint8_t>(0xB7 + sizesize);
  str_.insert(str_.end(), sizebuf_.begin(), sizebuf_.begin() + sizesize + 1);
}

void encbuf::encodeString(ByteView b) {
  // A byte up to 0x7F is its own encoding; 0x80 needs a header and becomes 81 80.
  if (b.size() == 1 && b[0] <= 0x7F) {
    str_.push_back(b[0]);
    return;
  }
  encodeStringHeader(b.size());
  if (b.size() >= kDeferAt) {
    // Only the pointer is kept, so the value must stay alive and unchanged until toBytes has run.
    // The offset is taken before reflen_ grows, which places the data right after its header.
    refs_.push_back({strlen(), b.data(), b.size()});
    reflen_ += b.size();
    return;
  }
  str_.insert(str_.end(), b.begin(), b.end());
}

void encbuf::encodeUint(std::uint64_t i) {
  // Zero is written as the empty string, without a 00 byte; 1024 becomes 82 04 00.
  if (i == 0) {
    str_.push_back(0x80);
  } else if (i < 0x80) {
    str_.push_back(static_cast<std::uint8_t>(i));
  } else {
    const int s = putint(sizebuf_.data() + 1, i);
    sizebuf_[0] = static_cast<std::uint8_t>(0x80 + s);
    str_.insert(str_.end(), sizebuf_.begin(), sizebuf_.begin() + s + 1);
  }
}

std::size_t encbuf::list() {
  // Until listEnd, the size slot holds the header bytes counted so far. An index is returned
  // because nested lists may move the entries.
  lheads_.push_back({strlen(), lhsize_});
  return lheads_.size() - 1;
}

void encbuf::listEnd(std::size_t index) {
  listhead& lh = lheads_[index];
  // Contents are the string data plus the inner headers added since list(). With one byte, then an
  // inner list of two bytes, the inner size is 3 + 0 - 1 - 0 = 2 and the outer is 3 + 1 - 0 - 0 =
  // 4.
  lh.size = strlen() + lhsize_ - lh.offset - lh.size;
  // Added after the size is set, as a list's size excludes its own header. Inner lists must
  // therefore end before the outer one.
  lhsize_ += static_cast<std::size_t>(headsize(lh.size));
}

Bytes encbuf::toBytes() const {
  // reserve + insert at the end copies each piece once and never fills the
  // output with zeros first.
  Bytes out;
  out.reserve(size());
  std::size_t pos = 0;     // string data placed so far
  std::size_t strpos = 0;  // of which from str
  // Offsets count deferred strings but no list headers, so pos moves past both kinds of data while
  // strpos moves only through str_.
  auto copyStrUpTo = [&](std::size_t offset) {
    const std::size_t n = offset - pos;
    const auto from = str_.begin() + static_cast<std::ptrdiff_t>(strpos);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
    strpos += n;
    pos = offset;
  };
  std::array<std::uint8_t, 9> head;
  std::size_t ri = 0;
  // Lists opened at the same offset come out in opening order, outer first: an empty list within a
  // list gives C1 C0.
  for (const listhead& lh : lheads_) {
    // Both are in offset order, and never at the same offset: a long
    // string's own header always precedes it in str.
    for (; ri < refs_.size() && refs_[ri].offset < lh.offset; ++ri) {
      copyStrUpTo(refs_[ri].offset);
      out.insert(out.end(), refs_[ri].data, refs_[ri].data + refs_[ri].size);
      pos += refs_[ri].size;
    }
    copyStrUpTo(lh.offset);
    const int n = puthead(head.data(), 0xC0, 0xF7, lh.size);
    out.insert(out.end(), head.begin(), head.begin() + n);
  }
  for (; ri < refs_.size(); ++ri) {
    copyStrUpTo(refs_[ri].offset);
    out.insert(out.end(), refs_[ri].data, refs_[ri].data + refs_[ri].size);
    pos += refs_[ri].size;
  }
  copyStrUpTo(strlen());
  return out;
}

namespace {

// Idle buffers keep their storage for the next encoding; one that grew past
// this (only many short strings can do that) is dropped instead, so one
// unusual value does not pin its memory.
constexpr std::size_t kMaxPooledBytes = std::size_t{16} << 20;

pool<encbuf>& encbufPool() {
  static pool<encbuf> p(8);
  return p;
}

Result<void> writeString(const void* val, encbuf& w) {
  w.encodeString(AsBytes(*static_cast<const std::string*>(val)));
  return {};
}

Result<void> writeBytes(const void* val, encbuf& w) {
  w.encodeString(*static_cast<const Bytes*>(val));
  return {};
}

writerFunc makeUintWriter(const UintType& ut) {
  // The closure refers to ut, so the type descriptor must live as long as the cached binding.
  return [&ut](const void* val, encbuf& w) -> Result<void> {
    w.encodeUint(ut.Get(val));
    return {};
  };
}

// A list of the elements, or with `tail` the bare elements, which then
// continue the enclosing record's list.
writerFunc makeSliceWriter(const SliceType& st, const typeinfo* elem, bool tail) {
  return [&st, elem, tail](const void* val, encbuf& w) -> Result<void> {
    const std::size_t lh = tail ? 0 : w.list();
    const std::size_t n = st.Len(val);
    for (std::size_t i = 0; i < n; ++i) {
      // elem may still have been under construction when this writer was made, so its error is
      // checked here, on use.
      if (auto r = callWriter(*elem, st.At(val, i), w); !r) {
        return r;
      }
    }
    if (!tail) {
      w.listEnd(lh);
    }
    return {};
  };
}

// What an empty pointer writes: the empty list where the referenced type is
// a list, else the empty string.
bool encodesAsList(const Type& typ) {
  switch (typ.kind()) {
    case TypeKind::kRecord:
    case TypeKind::kSlice:
      return true;
    case TypeKind::kPointer:
      return encodesAsList(static_cast<const PointerType&>(typ).elem());
    default:
      return false;
  }
}

writerFunc makePtrWriter(const PointerType& pt, const typeinfo* elem) {
  return [&pt, elem](const void* val, encbuf& w) -> Result<void> {
    const void* held = pt.Get(val);
    if (held == nullptr) {
      if (encodesAsList(pt.elem())) {
        // Opening and closing at once leaves a size of 0, written as C0.
        w.listEnd(w.list());
      } else {
        w.encodeStringHeader(0);
      }
      return {};
    }
    return callWriter(*elem, held, w);
  };
}

writerFunc makeStructWriter(const RecordType& rt, std::vector<field> fields) {
  return [&rt, fields = std::move(fields)](const void* val, encbuf& w) -> Result<void> {
    const std::size_t lh = w.list();
    for (const field& f : fields) {
      // f.index counts skipped fields too, so it indexes the full field list, not `fields`.
      if (auto r = callWriter(*f.info, rt.fields()[f.index].cplace(val), w); !r) {
        return r;  // the list stays open; the whole buffer is discarded
      }
    }
    w.listEnd(lh);
    return {};
  };
}

}  // namespace

writerFunc makeWriter(const Type& typ, tags opts, const bindingParts& parts) {
  switch (typ.kind()) {
    case TypeKind::kUint:
      return makeUintWriter(static_cast<const UintType&>(typ));
    case TypeKind::kString:
      return writeString;
    case TypeKind::kBytes:
      // As a tail, each byte becomes an item of its own instead of part of one string.
      if (opts.tail) {
        return makeSliceWriter(static_cast<const SliceType&>(typ), parts.elem, opts.tail);
      }
      return writeBytes;
    case TypeKind::kSlice:
      return makeSliceWriter(static_cast<const SliceType&>(typ), parts.elem, opts.tail);
    case TypeKind::kPointer:
      return makePtrWriter(static_cast<const PointerType&>(typ), parts.elem);
    case TypeKind::kRecord:
      return makeStructWriter(static_cast<const RecordType&>(typ), parts.fields);
    case TypeKind::kUnsupported:
      break;
  }
  return nullptr;
}

Result<Bytes> encodeValue(const void* val, const Type& typ) {
  std::unique_ptr<encbuf> buf = encbufPool().Get();
  buf->reset();
  std::optional<Error> err;
  const typeinfo& info = cachedTypeInfo(typ, {});
  if (auto r = callWriter(info, val, *buf); !r) {
    err = r.error();
  }
  // toBytes must run before the reset, which drops the noted headers and references.
  Result<Bytes> out = err ? Result<Bytes>(*err) : Result<Bytes>(buf->toBytes());
  buf->reset();
  if (buf->capacity() <= kMaxPooledBytes) {
    encbufPool().Put(std::move(buf));
  }
  return out;
}

void AppendStringHeader(Bytes& out, std::uint64_t size) {
  // One tag byte and at most eight length bytes.
  std::array<std::uint8_t, 9> head;
  const int n = puthead(head.data(), 0x80, 0xB7, size);
  out.insert(out.end(), head.begin(), head.begin() + n);
}

// size covers the encoded items, their own headers included.
void AppendListHeader(Bytes& out, std::uint64_t size) {
  std::array<std::uint8_t, 9> head;
  const int n = puthead(head.data(), 0xC0, 0xF7, size);
  out.insert(out.end(), head.begin(), head.begin() + n);
}

}  // namespace parvelin::rlp
