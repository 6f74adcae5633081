// The signals a handler of ours must see before the process ends.
#pragma once

#include <csignal>

namespace parvelin::platform {

// Every signal whose default action ends the process or dumps core, and
// that a handler can catch: all of them but SIGKILL, and SIGXFSZ, which the
// process ignores from the start (a write past the size limit is then an
// error of its own). The real-time signals from SIGRTMIN on are the
// application's; those below it are glibc's own.
inline constexpr int kFatalSignals[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                        SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                        SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

template <class Each>
void ForEachFatalSignal(Each each) {
  for (const int sig : kFatalSignals) {
    each(sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    each(sig);
  }
}

}  // namespace parvelin::platform
