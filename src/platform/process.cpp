// What the set-up found that every system remembers alike.
#include "platform/process.h"

#include <algorithm>
#include <vector>

namespace parvelin::platform {
namespace {

// The files the run rests on: those open in the process at start, and the
// program.
std::vector<FileId>& InUse() {
  static std::vector<FileId> files;
  return files;
}

}  // namespace

void RememberInUse(const FileId& id) {
  if (id.known()) {
    InUse().push_back(id);
  }
}

bool InUseAtStart(const FileId& id) {
  return id.known() && std::find(InUse().begin(), InUse().end(), id) != InUse().end();
}

}  // namespace parvelin::platform
