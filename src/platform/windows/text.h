// UTF-8 and UTF-16 for the Windows calls: the system works in UTF-16, the
// rest of this system in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parvelin::platform::windows {

// The UTF-16 form of UTF-8 text; nothing if the text is not valid UTF-8.
std::optional<std::wstring> Widen(std::string_view utf8);
// The same, with every invalid byte shown as U+FFFD: for text to display.
std::wstring WidenLeniently(std::string_view utf8);
// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

}  // namespace parvelin::platform::windows
