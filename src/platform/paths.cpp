// Path splitting in Windows conventions, the same on every platform.
#include "platform/platform.h"

namespace parvelin::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::size_t VolumeNameLen(std::string_view path) {
  const std::size_t l = path.size();
  if (l < 2) {
    return 0;
  }
  const char c = path[0];
  if (path[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
    return 2;
  }
  // UNC: two separators, a host name, a separator, a share name.
  if (l >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]) && path[2] != '.') {
    for (std::size_t n = 3; n < l - 1; ++n) {
      if (IsSeparator(path[n])) {
        ++n;
        if (IsSeparator(path[n]) || path[n] == '.') {
          return 0;
        }
        while (n < l && !IsSeparator(path[n])) {
          ++n;
        }
        return n;
      }
    }
  }
  return 0;
}

std::string_view LastElement(std::string_view path) {
  const std::size_t vol = VolumeNameLen(path);
  std::size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1])) {
    --i;
  }
  return path.substr(i);
}

}  // namespace parvelin::platform
