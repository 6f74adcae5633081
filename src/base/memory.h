// Running out of memory: how it is reported (std::bad_alloc, as operator new
// reports it), and a reserve that leaves room to report it.
#pragma once

namespace parvelin {

// Sets a reserve of memory aside and installs a new-handler that gives it
// back just before operator new throws std::bad_alloc, so that the
// exception, and whatever reports it, find room even when nothing else is
// left (the C++ runtime's own emergency pool may be empty when memory was
// short from the start). Call once, first thing in main. Returns false
// when the reserve itself cannot be had: memory has run out already.
bool KeepMemoryReserve();

// Gives the reserve back (if KeepMemoryReserve kept one) and throws
// std::bad_alloc: for the allocations of C libraries, whose failure comes
// back as a null pointer or an error code.
[[noreturn]] void ThrowOutOfMemory();

}  // namespace parvelin
