// parvelin: send files privately between holders of secp256k1 key pairs.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "base/memory.h"
#include "cli/cli.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

// Before the C++ runtime and the libraries make their static objects, some
// of which allocate: an allocation that fails there cannot be caught and
// ends in std::terminate. So first make sure that there is room for them
// (a generous bound on what they take), and if there is not, say so as any
// other shortage is said, and end. Priority 101 runs before every
// constructor of default priority in the binary, the C++ runtime's
// included, which is linked in.
constexpr std::size_t kStartUpRoom = 1024 * 1024;

__attribute__((constructor(101))) void CheckRoomToStart() {
  void* const probe = std::malloc(kStartUpRoom);
  if (probe == nullptr) {
    std::_Exit(parvelin::cli::ReportOutOfMemory(parvelin::cli::SystemConsole()));
  }
  std::free(probe);
}

// The process is set up before anything else happens; a failure to do so
// ends it at once, status 1.
bool SetUp() {
  if (auto r = parvelin::platform::SetUpProcess(); !r) {
    parvelin::platform::WriteStderr(r.error().text() + "\n");
    return false;
  }
  if (!parvelin::KeepMemoryReserve()) {
    parvelin::cli::ReportOutOfMemory(parvelin::cli::SystemConsole());
    return false;
  }
  return true;
}

#if defined(_WIN32)
int RunOnWindows(int argc, wchar_t** argv) {
  if (!SetUp()) {
    return 1;
  }
  try {
    parvelin::platform::Utf8Arguments args(argc, argv);
    return parvelin::cli::Run(args.argc(), args.argv(), parvelin::cli::SystemConsole(), parvelin::SystemRandom());
  } catch (const std::bad_alloc&) {
    return parvelin::cli::ReportOutOfMemory(parvelin::cli::SystemConsole());
  }
}
#endif

}  // namespace

#if defined(_WIN32)
// Windows hands the arguments over as UTF-16; the tool reads UTF-8.
int wmain(int argc, wchar_t** argv) {
  const int status = RunOnWindows(argc, argv);
  // Started by a double-click, the tool has a console window of its own,
  // which closes as it ends: what it showed (a key printout, an error)
  // stays until the user has read it.
  if (parvelin::platform::AloneOnConsole()) {
    parvelin::platform::WaitForEnter("続けるには Enter キーを押してください。 (Press Enter to close.)\n");
  }
  return status;
}
#else
int main(int argc, char** argv) {
  if (!SetUp()) {
    return 1;
  }
  return parvelin::cli::Run(argc, argv, parvelin::cli::SystemConsole(), parvelin::SystemRandom());
}
#endif
