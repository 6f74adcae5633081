// The operating system's error texts on Linux.
#include <cstring>

#include "platform/platform.h"

namespace parvelin::platform {

std::string ErrorText(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  return ::strerror_r(code, buf, sizeof buf);
}

}  // namespace parvelin::platform
