// What the set-up found that every system remembers alike.
#include "platform/process.h"

namespace parvelin::platform {
namespace {

// The files the run rests on: those on the standard streams at start, and
// the program.
FileId in_use_at_start[kProgram + 1];

}  // namespace

void RememberInUse(int slot, const FileId& id) {
  if (slot >= 0 && slot <= kProgram) {
    in_use_at_start[slot] = id;
  }
}

bool InUseAtStart(const FileId& id) {
  if (!id.known()) {
    return false;
  }
  for (const FileId& used : in_use_at_start) {
    if (used == id) {
      return true;
    }
  }
  return false;
}

}  // namespace parvelin::platform
