// The binding cache, field selection and the field annotations.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
// Builds the binding of each type once and keeps it, so later encodings and decodings only look it
// up. cachedTypeInfo tries a shared lock first, then takes the write lock and calls
// infoWhileLocked, which stores a placeholder and fills it from generate. generate comes back to
// infoWhileLocked for elements and, through structFields, for record fields, so everything a type
// refers to is built under one hold of the lock. A failure is stored in the binding as its error,
// and so is cached too.
#define PARVELIN_HAVE_CXXABI 1
#endif

#include "base/hexdigit.h"
#include "base/shared_mutex.h"
#include "base/text.h"
#include "rlp/typecache.h"

namespace parvelin::rlp {
namespace {

// ---------------------------------------------------------------------------
// The cache.

bool isSliceKind(const Type& typ) { return typ.kind() == TypeKind::kSlice || typ.kind() == TypeKind::kBytes; }

using cacheKey = std::tuple<const Type*, bool, bool>;  // type, nilOK, tail

// Options matter only where they change a binding: "nil" on pointers,
// "tail" on slices. Dropping them elsewhere lets such fields share bindings.
cacheKey keyOf(const Type& typ, tags opts) {
  // Types are told apart by address, not by label.
  return {&typ, opts.nilOK && typ.kind() == TypeKind::kPointer, opts.tail && isSliceKind(typ)};
}

struct cacheState {
  SharedMutex typeCacheMutex;
  // Each typeinfo has its own allocation and no entry is erased here, so references and elem
  // pointers stay valid as the map grows.
  std::map<cacheKey, std::unique_ptr<typeinfo>> typeCache;
};

cacheState& cache() {
  static cacheState c;
  return c;
}

const typeinfo& infoWhileLocked(const Type& typ, tags opts);

typeinfo generate(const Type& typ, tags opts) {
  typeinfo info;
  // Both directions fail together. The functions stay empty, which is why callWriter and
  // callDecoder look at the error first.
  auto fail = [&info](const Error& err) {
    info.writerErr = err;
    info.decoderErr = err;
    return info;
  };
  bindingParts parts;
  switch (typ.kind()) {
    case TypeKind::kUnsupported:
      return fail(notSerializable(typ));
    case TypeKind::kSlice:
    case TypeKind::kBytes:
      // Without "tail", bytes are handled as one string and need no element binding, so elem stays
      // null.
      if (typ.kind() == TypeKind::kSlice || opts.tail) {
        parts.elem = &infoWhileLocked(static_cast<const SliceType&>(typ).elem(), {});
      }
      break;
    case TypeKind::kPointer:
      parts.elem = &infoWhileLocked(static_cast<const PointerType&>(typ).elem(), {});
      break;
    case TypeKind::kRecord: {
      auto fields = structFields(static_cast<const RecordType&>(typ));
      if (!fields) {
        return fail(fields.error());
      }
      parts.fields = std::move(*fields);
      for (const field& f : parts.fields) {
        // A field that leads back to this record may find a placeholder, which has no error yet;
        // callWriter checks again on use.
        if (f.info->writerErr) {
          return fail(*f.info->writerErr);
        }
      }
      break;
    }
    case TypeKind::kUint:
    case TypeKind::kString:
      break;
  }
  if (parts.elem != nullptr && parts.elem->writerErr) {
    return fail(*parts.elem->writerErr);
  }
  info.writer = makeWriter(typ, opts, parts);
  info.decoder = makeDecoder(typ, opts, parts);
  return info;
}

// The binding of typ, built under the write lock if it is missing. A
// placeholder goes in first, so a record that refers to itself finds its own
// (still empty) binding instead of building it again.
const typeinfo& infoWhileLocked(const Type& typ, tags opts) {
  auto& c = cache();
  const cacheKey key = keyOf(typ, opts);
  if (auto it = c.typeCache.find(key); it != c.typeCache.end()) {
    return *it->second;
  }
  // The pointer stays good while generate adds more entries to the same map.
  typeinfo* info = c.typeCache.emplace(key, std::make_unique<typeinfo>()).first->second.get();
  *info = generate(typ, opts);
  return *info;
}

}  // namespace

const typeinfo& cachedTypeInfo(const Type& typ, tags opts) {
  auto& c = cache();
  {
    // The inner scope releases the shared lock before the write lock is requested; holding both
    // would deadlock. Readers never see a half-built binding, since building happens under the
    // write lock.
    std::shared_lock lock(c.typeCacheMutex);
    if (auto it = c.typeCache.find(keyOf(typ, opts)); it != c.typeCache.end()) {
      return *it->second;
    }
  }
  std::unique_lock lock(c.typeCacheMutex);
  // Another thread may have built the binding between the two locks, so this looks it up again
  // first.
  return infoWhileLocked(typ, opts);
}

std::size_t lastPublicField(const RecordType& typ) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < typ.fields().size(); ++i) {
    // Fields marked "-" count as well: an exported ignored field after a "tail" field makes that
    // annotation an error. The 0 for no exported field does no harm, as structFields then skips
    // them all.
    if (typ.fields()[i].access == Access::kExported) {
      last = i;
    }
  }
  return last;
}

Result<tags> parseStructTag(const RecordType& typ, std::size_t fi, std::size_t lastPublic) {
  const FieldDesc& f = typ.fields()[fi];
  tags ts;
  std::string_view rest = f.tag;
  // Runs once per comma-separated item: "nil, tail" gives "nil", then "tail" after trimming. An
  // empty annotation gives one empty item, leaving the defaults.
  for (bool more = true; more;) {
    const std::size_t comma = rest.find(',');
    more = comma != std::string_view::npos;
    const std::string_view item = TrimSpace(rest.substr(0, comma));
    rest = more ? rest.substr(comma + 1) : std::string_view{};
    if (item.empty()) {
      continue;
    }
    if (item == "-") {
      // Parsing goes on, so an unknown item after "-" still fails the record.
      ts.ignored = true;
    } else if (item == "nil") {
      ts.nilOK = true;
    } else if (item == "tail") {
      ts.tail = true;
      const std::string where = concat({typ.label(), ".", f.name});
      if (fi != lastPublic) {
        return Error(concat({"rlp: invalid struct tag \"tail\" for ", where, " (must be on last field)"}));
      }
      if (!isSliceKind(f.type())) {
        return Error(concat({"rlp: invalid struct tag \"tail\" for ", where, " (field type is not slice)"}));
      }
    } else {
      return Error(concat({"rlp: unknown struct tag ", Quote(item), " on ", typ.label(), ".", f.name}));
    }
  }
  return ts;
}

Result<std::vector<field>> structFields(const RecordType& typ) {
  const std::size_t lastPublic = lastPublicField(typ);
  std::vector<field> fields;
  for (std::size_t i = 0; i < typ.fields().size(); ++i) {
    const FieldDesc& f = typ.fields()[i];
    // Skipped before parsing, so the annotation of an unexported field cannot fail the record.
    if (f.access != Access::kExported) {
      continue;
    }
    auto ts = parseStructTag(typ, i, lastPublic);
    if (!ts) {
      return ts.error();
    }
    if (ts->ignored) {
      continue;
    }
    // The lock is already held here, so cachedTypeInfo would deadlock. Keeping i preserves gaps:
    // with the second of three fields unexported, the indexes are 0 and 2.
    fields.push_back({i, &infoWhileLocked(f.type(), *ts)});
  }
  return fields;
}

Error notSerializable(const Type& typ) {
  return Error(concat({"rlp: type ", typ.label(), " is not RLP-serializable"}));
}

namespace detail {

std::string unboundLabel(const std::type_info& ti, bool is_bool, bool is_signed_int, bool is_float, std::size_t size) {
  if (is_bool) {
    return "bool";
  }
  if (is_signed_int) {
    // size is in bytes, so 8 gives "int64".
    return concat({"int", std::to_string(8 * size)});
  }
  // Other floating-point widths fall through to the type's own name.
  if (is_float && (size == 4 || size == 8)) {
    return concat({"float", std::to_string(8 * size)});
  }
#ifdef PARVELIN_HAVE_CXXABI
  int status = 0;
  // __cxa_demangle returns malloc'd memory, so it must be released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status),
                                                   &std::free);
  if (status == 0 && name) {
    return name.get();
  }
#endif
  return ti.name();
}

}  // namespace detail

}  // namespace parvelin::rlp
