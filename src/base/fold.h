// Names compared as a filesystem that ignores case compares them.
#pragma once

#include <string>
#include <string_view>

namespace parvelin {

// `text` with each character replaced by its simple case folding (Unicode
// 15.1, CaseFolding.txt statuses C and S; base/casefold.h), so that two
// names a case-folding filesystem takes for one fold to the same text. A
// byte that is not part of valid UTF-8 stays as it is.
std::string FoldCase(std::string_view text);

}  // namespace parvelin
