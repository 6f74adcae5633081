// Bindings: how each type is written to an encbuf and read from a Stream.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parvelin/result.h"
#include "parvelin/rlp.h"
#include "rlp/encbuf.h"

namespace parvelin::rlp {

using writerFunc = std::function<Result<void>(const void* val, encbuf& w)>;
using decoderFunc = std::function<Result<void>(Stream& s, void* val)>;

// The binding of one type under one set of field options. The decoder and
// the writer are built together; a binding that failed keeps its error.
struct typeinfo {
  decoderFunc decoder;
  std::optional<Error> decoderErr;
  writerFunc writer;
  std::optional<Error> writerErr;
};

// Options read from a field's annotation.
struct tags {
  bool nilOK = false;    // an empty item decodes as an empty pointer
  bool tail = false;     // the slice's elements continue the record's list
  bool ignored = false;  // the field does not take part
};

// One counted field of a record.
struct field {
  std::size_t index;     // position among all of the record's fields
  const typeinfo* info;  // binding of the field's type under its options
};

// The binding of typ under the options, built on first use and kept for the
// life of the process. Safe for concurrent use.
const typeinfo& cachedTypeInfo(const Type& typ, tags opts);

// The record's counted fields in declaration order, or the first annotation
// error. Called while a binding is being built (the cache's write side held).
Result<std::vector<field>> structFields(const RecordType& typ);

// Position of the last exported field, or 0 when there is none.
std::size_t lastPublicField(const RecordType& typ);

// The options in the annotation of field fi, or the error that fails the
// record's binding.
Result<tags> parseStructTag(const RecordType& typ, std::size_t fi, std::size_t lastPublic);

// The error of a type that cannot be bound.
Error notSerializable(const Type& typ);

// What a binding is built from besides its type: the element binding of a
// slice or pointer, and a record's field list. Looked up once and given to
// both builders.
struct bindingParts {
  const typeinfo* elem = nullptr;
  std::vector<field> fields;
};

// The writer and the decoder of a bindable type (any kind but Unsupported)
// whose parts bound without error; the binding's errors are settled before
// these are asked.
writerFunc makeWriter(const Type& typ, tags opts, const bindingParts& parts);
decoderFunc makeDecoder(const Type& typ, tags opts, const bindingParts& parts);

// The pieces joined into one text. (GCC 12 at -O3 warns falsely about
// "literal" + std::string temporaries; this sidesteps it.)
inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    out.append(p);
  }
  return out;
}

// Runs a binding's writer or decoder, or gives the binding's error. A
// self-referring record refers to its own binding while that is built, so
// the error is looked at when the binding is used.
inline Result<void> callWriter(const typeinfo& info, const void* val, encbuf& w) {
  if (info.writerErr) {
    return *info.writerErr;
  }
  return info.writer(val, w);
}
inline Result<void> callDecoder(const typeinfo& info, Stream& s, void* val) {
  if (info.decoderErr) {
    return *info.decoderErr;
  }
  return info.decoder(s, val);
}

}  // namespace parvelin::rlp
