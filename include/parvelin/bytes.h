// Byte strings: owned, contiguous bytes with their length, and views of
// them. A Bytes owns its storage; a ByteView (or string_view) borrows it,
// and the storage must outlive the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvelin {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of `s`, viewed in place: no copy, so `s`'s storage must outlive
// the view.
inline ByteView AsBytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The bytes of `b` viewed as text, in place, with the same lifetime rule.
inline std::string_view AsText(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace parvelin
