// boxtool: the multi-call maintenance tool of the storage box.
#include <cstdio>

#include "boxtool/switches.h"

int main(int argc, char** argv) {
  box::dispatch(box::linux_sys(), box::Args{argc, argv});
  std::fflush(stdout);
  return 0;
}
