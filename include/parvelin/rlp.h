// The RLP codec: canonical encoding of bound types and strict decoding back.
//
// A record type takes part by describing itself next to its declaration:
//
//   struct Foo {
//     std::string Name;
//     std::vector<std::uint64_t> Rest;
//     std::string cache;
//
//     static rlp::RecordDesc RLPDescription() {
//       return {"main.Foo", {
//           rlp::Field<&Foo::Name>("Name"),
//           rlp::Field<&Foo::Rest>("Rest", "tail"),
//           rlp::Field<&Foo::cache>("cache", "", rlp::Access::kUnexported),
//       }};
//     }
//   };
//
// Every field is listed in declaration order, with its name, its "rlp"
// annotation (empty when absent) and whether it is exported; unexported
// fields never take part. Bound types: such records, std::string (text),
// Bytes (byte string), unsigned integers of 8 to 64 bits, std::vector of a
// bound type (a list) and std::unique_ptr of a bound type (an optional
// reference). Any other type fails at its first use with
// "rlp: type %v is not RLP-serializable".
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "parvelin/bytes.h"
#include "parvelin/result.h"

namespace parvelin::rlp {

// ---------------------------------------------------------------------------
// Fixed errors, compared by identity.

inline const Error EOL{"rlp: end of list"};
inline const Error ErrExpectedString{"rlp: expected String or Byte"};
inline const Error ErrExpectedList{"rlp: expected List"};
inline const Error ErrCanonInt{"rlp: non-canonical integer format"};
inline const Error ErrCanonSize{"rlp: non-canonical size information"};
inline const Error ErrElemTooLarge{"rlp: element is larger than containing list"};
inline const Error ErrValueTooLarge{"rlp: value size exceeds available input length"};
inline const Error ErrMoreThanOneValue{"rlp: input contains more than one value"};
inline const Error errNotInList{"rlp: call of ListEnd outside of any list"};
inline const Error errNotAtEOL{"rlp: call of ListEnd not positioned at EOL"};
inline const Error errUintOverflow{"rlp: uint overflow"};
inline const Error errNoPointer{"rlp: interface given to Decode must be a pointer"};
inline const Error errDecodeIntoNil{"rlp: pointer given to Decode must not be nil"};

// The byte source's end of input, and a read cut short by it.
inline const Error ErrEOF{"EOF"};
inline const Error ErrUnexpectedEOF{"unexpected EOF"};

// ---------------------------------------------------------------------------
// Types as the codec sees them. Each C++ type has one Type, from TypeOf<T>().

enum class TypeKind { kUnsupported, kUint, kString, kBytes, kSlice, kPointer, kRecord };

class Type {
 public:
  Type(TypeKind kind, std::string label) : kind_(kind), label_(std::move(label)) {}
  virtual ~Type() = default;
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  TypeKind kind() const { return kind_; }
  // The name messages print for the type: "main.Foo", "*main.Foo", "string",
  // "[]uint8", "uint64", "[]main.Foo".
  const std::string& label() const { return label_; }

 private:
  TypeKind kind_;
  std::string label_;
};

template <class T>
const Type& TypeOf();

using TypeFunc = const Type& (*)();

enum class Access { kExported, kUnexported };

// One field of a record, as its description lists it.
struct FieldDesc {
  std::string_view name;
  Access access = Access::kExported;
  std::string_view tag;  // the field's "rlp" annotation; empty when absent
  TypeFunc type = nullptr;
  void* (*place)(void* record) = nullptr;
  const void* (*cplace)(const void* record) = nullptr;
};

// A record type's label and all of its fields in declaration order.
struct RecordDesc {
  std::string_view label;
  std::vector<FieldDesc> fields;
};

// A record type is one with `static rlp::RecordDesc RLPDescription()`.
template <class T>
concept Described = requires {
  { T::RLPDescription() } -> std::same_as<RecordDesc>;
};

// Unsigned integers of 8 to 64 bits (character types excluded).
class UintType : public Type {
 public:
  UintType(std::string label, unsigned bits) : Type(TypeKind::kUint, std::move(label)), bits_(bits) {}
  unsigned bits() const { return bits_; }
  virtual std::uint64_t Get(const void* v) const = 0;
  virtual void Set(void* v, std::uint64_t x) const = 0;

 private:
  unsigned bits_;
};

// std::vector<E>; Bytes is one too, with kind Bytes instead of Slice.
class SliceType : public Type {
 public:
  SliceType(TypeKind kind, std::string label, TypeFunc elem) : Type(kind, std::move(label)), elem_(elem) {}
  const Type& elem() const { return elem_(); }
  virtual std::size_t Len(const void* v) const = 0;
  virtual const void* At(const void* v, std::size_t i) const = 0;
  virtual void* Append(void* v) const = 0;  // a new zero element at the end
  virtual void PopBack(void* v) const = 0;
  virtual void Clear(void* v) const = 0;

 private:
  TypeFunc elem_;
};

// std::unique_ptr<E>: a place that holds an E or nothing.
class PointerType : public Type {
 public:
  PointerType(std::string label, TypeFunc elem) : Type(TypeKind::kPointer, std::move(label)), elem_(elem) {}
  const Type& elem() const { return elem_(); }
  virtual const void* Get(const void* place) const = 0;  // null when empty
  virtual void* Get(void* place) const = 0;
  virtual void* New() const = 0;                           // a new zero E, owned by the caller
  virtual void Store(void* place, void* owned) const = 0;  // takes ownership
  virtual void Delete(void* owned) const = 0;
  virtual void Reset(void* place) const = 0;

 private:
  TypeFunc elem_;
};

class RecordType : public Type {
 public:
  explicit RecordType(RecordDesc desc) : Type(TypeKind::kRecord, std::string(desc.label)), desc_(std::move(desc)) {}
  const std::vector<FieldDesc>& fields() const { return desc_.fields; }

 private:
  RecordDesc desc_;
};

namespace detail {

template <class T>
inline constexpr bool isUint =
    std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> || std::is_same_v<T, unsigned int> ||
    std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>;

template <class T>
struct isVector : std::false_type {};
template <class E>
struct isVector<std::vector<E>> : std::true_type {};
template <>
struct isVector<std::vector<bool>> : std::false_type {};  // packed bits, no element places

template <class T>
struct isUniquePtr : std::false_type {};
template <class E>
struct isUniquePtr<std::unique_ptr<E>> : std::true_type {};

// The label of a type the codec cannot bind.
std::string unboundLabel(const std::type_info& ti, bool is_bool, bool is_signed_int, bool is_float, std::size_t size);

template <class T>
std::string labelOf() {
  return unboundLabel(
      typeid(T), std::is_same_v<T, bool>,
      std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>,
      std::is_floating_point_v<T>, sizeof(T));
}

template <class T>
class uintType final : public UintType {
 public:
  uintType() : UintType("uint" + std::to_string(8 * sizeof(T)), 8 * sizeof(T)) {}
  std::uint64_t Get(const void* v) const override { return *static_cast<const T*>(v); }
  void Set(void* v, std::uint64_t x) const override { *static_cast<T*>(v) = static_cast<T>(x); }
};

template <class V>
class sliceType final : public SliceType {
  using E = typename V::value_type;

 public:
  sliceType()
      : SliceType(std::is_same_v<V, Bytes> ? TypeKind::kBytes : TypeKind::kSlice, "[]" + TypeOf<E>().label(),
                  &TypeOf<E>) {}
  std::size_t Len(const void* v) const override { return static_cast<const V*>(v)->size(); }
  const void* At(const void* v, std::size_t i) const override { return &(*static_cast<const V*>(v))[i]; }
  void* Append(void* v) const override { return &static_cast<V*>(v)->emplace_back(); }
  void PopBack(void* v) const override { static_cast<V*>(v)->pop_back(); }
  void Clear(void* v) const override { static_cast<V*>(v)->clear(); }
};

template <class P>
class pointerType final : public PointerType {
  using E = typename P::element_type;

 public:
  pointerType() : PointerType("*" + TypeOf<E>().label(), &TypeOf<E>) {}
  const void* Get(const void* place) const override { return static_cast<const P*>(place)->get(); }
  void* Get(void* place) const override { return static_cast<P*>(place)->get(); }
  void* New() const override { return new E(); }
  void Store(void* place, void* owned) const override { static_cast<P*>(place)->reset(static_cast<E*>(owned)); }
  void Delete(void* owned) const override { delete static_cast<E*>(owned); }
  void Reset(void* place) const override { static_cast<P*>(place)->reset(); }
};

template <class T>
struct memberOf;
template <class R, class T>
struct memberOf<T R::*> {
  using record = R;
  using type = T;
};

}  // namespace detail

template <class T>
const Type& TypeOf() {
  static_assert(!std::is_const_v<T> && !std::is_reference_v<T>, "bind the plain type");
  if constexpr (std::is_same_v<T, std::string>) {
    static const Type t(TypeKind::kString, "string");
    return t;
  } else if constexpr (detail::isUint<T>) {
    static const detail::uintType<T> t;
    return t;
  } else if constexpr (detail::isVector<T>::value) {
    static const detail::sliceType<T> t;
    return t;
  } else if constexpr (detail::isUniquePtr<T>::value) {
    static const detail::pointerType<T> t;
    return t;
  } else if constexpr (Described<T>) {
    static const RecordType t(T::RLPDescription());
    return t;
  } else {
    static const Type t(TypeKind::kUnsupported, detail::labelOf<T>());
    return t;
  }
}

// One entry of a record's description: the member M, its name, its "rlp"
// annotation and whether it is exported.
template <auto M>
FieldDesc Field(std::string_view name, std::string_view tag = {}, Access access = Access::kExported) {
  using R = typename detail::memberOf<decltype(M)>::record;
  using T = typename detail::memberOf<decltype(M)>::type;
  static_assert(!std::is_const_v<T>, "a decoded field must be assignable");
  return FieldDesc{
      name,
      access,
      tag,
      &TypeOf<T>,
      [](void* r) -> void* { return &(static_cast<R*>(r)->*M); },
      [](const void* r) -> const void* { return &(static_cast<const R*>(r)->*M); },
  };
}

// ---------------------------------------------------------------------------
// Encoding.

// Non-template core of EncodeToBytes.
Result<Bytes> encodeValue(const void* val, const Type& typ);

// The canonical encoding of `val` as a new byte string that the caller owns.
// Errors: "rlp: type %v is not RLP-serializable" for a type that cannot be
// bound, and the annotation errors of a record's description
// ("rlp: unknown struct tag %q on %v.%s", "rlp: invalid struct tag \"tail\"
// for %v.%s (…)"). A failed binding gives the same Error on every call.
template <class T>
Result<Bytes> EncodeToBytes(const T& val) {
  return encodeValue(&val, TypeOf<T>());
}

// Appends the header of a byte string of `size` bytes (0x80 + size, or from
// 56 bytes on 0xB7 + L and size in L big-endian bytes), or of a list whose
// payload is `size` bytes (0xC0 + size, or 0xF7 + L and size): 1 to 9
// bytes. For writing an encoding in pieces; a byte string of one byte below
// 0x80 is written without a header, which is the caller's to know.
void AppendStringHeader(Bytes& out, std::uint64_t size);
void AppendListHeader(Bytes& out, std::uint64_t size);

// ---------------------------------------------------------------------------
// Decoding.

// The kind of the item ahead in a Stream.
enum class Kind : int { Byte = 0, String = 1, List = 2 };

// "Byte", "String", "List", or "Unknown(%d)".
std::string ToString(Kind k);
inline std::ostream& operator<<(std::ostream& os, Kind k) { return os << ToString(k); }

// The error value that carries the type being filled: its text is
// "rlp: <msg> for <label of typ>" followed, when ctx is not empty, by
// ", decoding into " and the ctx entries from the last one to the first.
class decodeError final : public ErrorValue {
 public:
  decodeError(std::string msg, const Type* typ, std::vector<std::string> ctx);

  const std::string msg;
  const Type* const typ;
  const std::vector<std::string> ctx;  // innermost entry first
};

// Turns the Stream errors that concern the shape of the value being filled
// (ErrCanonInt, ErrCanonSize, ErrExpectedList, ErrExpectedString,
// errUintOverflow, errNotAtEOL) into a decodeError for typ with no context;
// any other error comes back unchanged. What a decoder of typ returns for
// such an error.
Error wrapStreamError(const Error& err, const Type& typ);

// A decodeError with `text` appended to its context (".Name", "[2]",
// "(*main.Foo)"); any other error unchanged.
Error addErrorContext(const Error& err, const std::string& text);

// Where a Stream takes its bytes from.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // The next byte, or ErrEOF at the end of the source.
  virtual Result<std::uint8_t> ReadByte() = 0;
  // Fills `out`; ErrEOF when the source ended before the first byte,
  // ErrUnexpectedEOF when it ended later.
  virtual Result<void> ReadFull(std::span<std::uint8_t> out) = 0;
  // Appends exactly n bytes to `out`, with the errors of ReadFull. This
  // default grows `out` only as bytes arrive, so a lying length does not
  // reserve memory.
  virtual Result<void> ReadAppend(Bytes& out, std::uint64_t n);
  // Drops n bytes, with the errors of ReadFull.
  virtual Result<void> Skip(std::uint64_t n);
  // How many bytes are left, for a source that knows (an in-memory one).
  virtual std::optional<std::uint64_t> Unread() const { return std::nullopt; }
};

// Reads an in-memory byte string in place; the bytes must outlive it.
class BytesReader final : public ByteReader {
 public:
  explicit BytesReader(ByteView data) : data_(data) {}
  Result<std::uint8_t> ReadByte() override;
  Result<void> ReadFull(std::span<std::uint8_t> out) override;
  Result<void> ReadAppend(Bytes& out, std::uint64_t n) override;
  Result<void> Skip(std::uint64_t n) override;
  std::optional<std::uint64_t> Unread() const override { return data_.size() - pos_; }
  std::size_t Len() const { return data_.size() - pos_; }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// Reads RLP items one header at a time, keeping track of the lists it is
// inside and enforcing every size limit: no item may claim more bytes than
// its list or the input has left, and a declared length is checked before
// anything is allocated for it. A Stream is used by one thread at a time.
class Stream {
 public:
  struct Item {
    rlp::Kind kind;
    std::uint64_t size;  // n for a byte string, P for a list, 0 for Byte
  };

  Stream();
  Stream(ByteReader* r, std::uint64_t inputLimit);
  ~Stream();
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;

  // Starts over on `r`. With inputLimit above 0 at most that many bytes are
  // taken; with 0, an in-memory source is limited to its unread length and
  // any other source is not limited.
  void Reset(ByteReader* r, std::uint64_t inputLimit);

  // The item ahead, without consuming it. Errors: EOL at the end of the
  // current list, ErrCanonSize, ErrElemTooLarge, ErrValueTooLarge, ErrEOF at
  // the end of the input, or the source's error. Asked again before the item
  // is consumed, it gives the same answer.
  Result<Item> Kind();

  // Enters the list ahead and returns its payload length. ErrExpectedList
  // when the item ahead is not a list, or an error of Kind.
  Result<std::uint64_t> List();

  // Leaves the current list. errNotInList outside any list; errNotAtEOL
  // unless the list's payload has been consumed in full.
  Result<void> ListEnd();

  // The byte string ahead, as new storage. ErrExpectedString for a list,
  // ErrCanonSize for a single byte below 0x80 written with a header, or an
  // error of Kind or of the source.
  Result<parvelin::Bytes> Bytes();

  // Consumes the byte string ahead as Bytes does, with the same checks and
  // errors, but keeps none of it: returns its length. Of its contents only a
  // one-byte string's byte is read, for the canonical check; a longer
  // string's bytes are passed over through the source's Skip.
  Result<std::uint64_t> SkipString();

  // The unsigned integer ahead, at most maxbits wide: ErrCanonInt for a
  // zero written as 00 or a leading zero byte, errUintOverflow when too wide,
  // ErrCanonSize for a one-byte value below 0x80 written with a header,
  // ErrExpectedString for a list.
  Result<std::uint64_t> Uint(unsigned maxbits = 64);

  // Decodes the next value into *target, through the binding of T. Errors:
  // errDecodeIntoNil for a null target, errNoPointer for a target that is
  // not a pointer, a binding's error, or the decoders' errors (decodeError
  // values and the Stream's own errors).
  template <class T>
  requires(!std::is_const_v<T>) Result<void> Decode(T* target) {
    if (target == nullptr) {
      return errDecodeIntoNil;
    }
    return decodeValue(target, TypeOf<T>());
  }
  Result<void> Decode(std::nullptr_t) { return errDecodeIntoNil; }
  template <class T>
  requires(!std::is_pointer_v<std::remove_cvref_t<T>> &&
           !std::is_null_pointer_v<std::remove_cvref_t<T>>) Result<void> Decode(const T&) {
    return errNoPointer;
  }

  // Non-template core of Decode.
  Result<void> decodeValue(void* target, const Type& typ);

 private:
  struct state;  // the source, its limits, the header ahead and the lists entered
  std::unique_ptr<state> st_;
};

// Non-template core of DecodeBytes.
Result<void> decodeBytes(ByteView b, void* target, const Type& typ);

// Decodes the one value that `b` holds into *target. For a target of type
// std::unique_ptr<R> with R a record: when it is empty, success stores a new
// record whose fields are new storage, and a failure leaves it empty,
// except with ErrMoreThanOneValue, which is found only after the record has
// been decoded and stored. Errors: those of Stream::Decode, ErrEOF for an
// empty input, ErrMoreThanOneValue for bytes after the value.
template <class T>
requires(!std::is_const_v<T>) Result<void> DecodeBytes(ByteView b, T* target) {
  if (target == nullptr) {
    return errDecodeIntoNil;
  }
  return decodeBytes(b, target, TypeOf<T>());
}
inline Result<void> DecodeBytes(ByteView, std::nullptr_t) { return errDecodeIntoNil; }
template <class T>
requires(!std::is_pointer_v<std::remove_cvref_t<T>> &&
         !std::is_null_pointer_v<std::remove_cvref_t<T>>) Result<void> DecodeBytes(ByteView, const T&) {
  return errNoPointer;
}

}  // namespace parvelin::rlp
