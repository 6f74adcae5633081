// Owning pointers to C library objects that have their own free function:
//   using Ctx = Handle<EVP_MD_CTX, &EVP_MD_CTX_free>;
#pragma once

#include <memory>

namespace parvelin {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <class T, auto Free>
using Handle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace parvelin
