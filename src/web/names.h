// The name a decrypted file is offered under in the browser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "parvelin/result.h"

namespace parvelin::web {

// The last element of the record's `filename`, whose full length is
// `length` (`filename` may hold only its first platform::kMaxReceivedName
// bytes). The download may land on any system, so every name that either
// build of the tool refuses is refused here, with the Windows build's
// message, which refuses the most: a name longer than kMaxReceivedName
// bytes, an empty one, and every name that platform::IsReservedOnWindows
// picks out (among them "." and "..", which end in a dot). Error:
// "open NAME: …".
Result<std::string> ReceivedName(std::string_view filename, std::uint64_t length);

}  // namespace parvelin::web
