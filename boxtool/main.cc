// boxtool: the multi-call maintenance tool of the storage box.
#include <csignal>
#include <cstdio>

#include "boxtool/switches.h"

namespace {

// An ignored or blocked signal survives exec, and a shell cannot undo an
// ignore it inherited: a loop started from a parent that ignored SIGTERM (or
// as a shell's background job, which ignores SIGINT) would outlive every
// stop. The endless loops take both back at their defaults before they run;
// the one-shot jobs keep what their caller chose.
void default_stop_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigset_t stop;
  sigemptyset(&stop);
  for (const int sig : {SIGTERM, SIGINT}) {
    sigaction(sig, &dfl, nullptr);
    sigaddset(&stop, sig);
  }
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const box::Args args{argc, argv};
  if (box::resident(args)) default_stop_signals();
  box::dispatch(box::linux_sys(), args);
  std::fflush(stdout);
  return 0;
}
