// The process's arguments on Linux: argv is what others see.
#include <cstring>

#include "platform/platform.h"

namespace parvelin::platform {

void HideArgument(char** argv, int index, std::size_t offset) {
  // The system shows other processes the very bytes argv points into.
  char* text = argv[index] + offset;
  std::memset(text, 'x', std::strlen(text));
}

}  // namespace parvelin::platform
