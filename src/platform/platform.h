// The thin layer between the system and the operating system: console
// output and the operating system's error texts. The random source is
// declared in parvelin/random.h.
#pragma once

#include <string>
#include <string_view>

namespace parvelin::platform {

// Writes UTF-8 text to standard output or standard error in one write
// (retried until complete). On a console the text appears as Unicode
// characters; redirected, the bytes go out unchanged. Errors are ignored:
// there is nowhere left to report them.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// The operating system's description of an error code (errno here).
std::string ErrorText(int code);

}  // namespace parvelin::platform
