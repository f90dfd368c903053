// libstdc++'s system settings for a musl target (mips-musl build).
//
// The cross compiler's libstdc++ was configured for glibc: its own
// bits/os_defines.h tests __GLIBC_PREREQ, which musl does not define, and
// then picks glibc-only thread and stdio settings. This folder comes first on
// the include path of the musl build, so this file stands in for it. Like
// libstdc++'s generic system settings (config/os/generic) it sets nothing
// beyond the defaults, and none of glibc's. The rest of c++config.h names
// features (C99 maths, aligned_alloc, clock_gettime) that musl has as well,
// and the compiled parts of libstdc++.a the programs pull in are checked at
// link time (tests/static_link_check).
#ifndef _GLIBCXX_OS_DEFINES
#define _GLIBCXX_OS_DEFINES 1
#endif
