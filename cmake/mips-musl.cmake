# Static build for any box of the same processor whatever its C library:
# Debian's mips-linux-gnu compiler and its libstdc++, linked with musl
# (tools/build-musl) instead of glibc. The file needs a big-endian MIPS32r1
# core or later (4Kc, 4KEc, 24K, 34K, 74K, 1004K, BMIPS ...) and Linux;
# no FPU (nor the kernel's FPU emulator) and no C library: it holds no
# floating-point instruction and of the instructions MIPS32r1 lacks only
# rdhwr, which every kernel emulates (tests/isa_check).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
# Nothing of the glibc sysroot is found by find_*: the C library is musl.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Static programs need no -L: the emulator runs them as they are.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips-static)
set(BOX_MUSL ON)

# musl, built once into a cache; asked again at each configure, so that a
# new musl or a changed way of building it is picked up (a warm cache
# answers at once). The try_compile projects CMake makes inherit the folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BOX_MUSL_ROOT)
get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT in_try_compile AND NOT box_musl_asked)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/build-musl
                  OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS "${root}/lib/libc.a")
    message(FATAL_ERROR "musl did not build (tools/build-musl)")
  endif()
  set(BOX_MUSL_ROOT "${root}" CACHE PATH "musl for the box, from tools/build-musl" FORCE)
  set(box_musl_asked ON)
endif()

# The compiler's own pieces: libstdc++ headers and archive, libgcc and the
# start and end files of C++ static constructors, all of the cross compiler.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                OUTPUT_VARIABLE gcc_major OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(piece include libstdc++.a libgcc.a libgcc_eh.a crtbeginT.o crtend.o)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${piece}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(MAKE_C_IDENTIFIER "${piece}" name)
  set(gcc_${name} "${path}")
endforeach()
set(cxx_headers /usr/mips-linux-gnu/include/c++/${gcc_major})

# Headers, in search order: our libstdc++ system settings for musl
# (cmake/musl/bits/os_defines.h), libstdc++'s, musl's with the kernel's user
# headers beside them, and last the compiler's own (stdarg.h and the like).
# -nostdinc keeps glibc's headers out entirely. They go into the compile rule
# itself, so that a CMAKE_CXX_FLAGS given to a preset or on the command line
# cannot drop them.
set(box_musl_compile
  "-nostdinc"
  "-isystem ${CMAKE_CURRENT_LIST_DIR}/musl"
  "-isystem ${cxx_headers}"
  "-isystem ${cxx_headers}/mips-linux-gnu"
  "-isystem ${cxx_headers}/backward"
  "-isystem ${BOX_MUSL_ROOT}/include"
  "-isystem ${gcc_include}"
  # Position-dependent code, as musl's (tools/build-musl): a static program
  # is never moved. The compiler otherwise makes MIPS code fit for a shared
  # library, each call a load from the GOT through $t9.
  "-fno-pie -mplt"
  # No FPU, as musl: the calls into it pass floating-point values as
  # soft float does (Debian's default is hard float).
  "-msoft-float")
# The MIPS32 base ISA, as musl (Debian's default is MIPS32r2), unless the
# flags given name a processor of their own (OpenWrt's -mips32r2 -mtune=24kc
# for a firmware of 24K boxes): the compiler refuses two. Decided on the
# flags the build was configured with, and handed to the try_compile
# projects, whose flags reach them only later.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BOX_MUSL_ARCH)
if(NOT in_try_compile)
  set(BOX_MUSL_ARCH "-march=mips32")
  if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "(^| )-(march=|mips[0-9])")
    set(BOX_MUSL_ARCH "")
  endif()
endif()
list(APPEND box_musl_compile "${BOX_MUSL_ARCH}")
# The link makes the code too (link-time optimization, below), so it is
# given the same processor, float and code model.
set(box_musl_codegen "-fno-pie -mplt -msoft-float ${BOX_MUSL_ARCH}")
list(JOIN box_musl_compile " " box_musl_compile)
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILE_OBJECT
      "<CMAKE_${lang}_COMPILER> ${box_musl_compile} <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT> -c <SOURCE>")
endforeach()

# The link names every object it takes: musl's start files and libc.a, the
# compiler's crtbeginT.o, crtend.o, libstdc++.a, libgcc.a and libgcc_eh.a,
# and nothing else (-nostdlib). The compiler's pieces are built for hard
# float, and the linker would warn of each beside the soft-float rest
# (--no-warn-mismatch): what is taken of them (start and end files, operator
# delete, 64-bit division and shifts) passes no floating-point value, and
# tests/static_link_check and tests/isa_check make sure that every other
# object is soft float and that nothing linked holds an FPU instruction. Undefined symbols fail a static link, and a
# map beside each program lists the archive members taken;
# tests/static_link_check turns both into a test.
set(box_musl_start "${BOX_MUSL_ROOT}/lib/crt1.o ${BOX_MUSL_ROOT}/lib/crti.o ${gcc_crtbeginT_o}")
set(box_musl_end "-Wl,--start-group ${gcc_libstdc___a} ${gcc_libgcc_a} ${gcc_libgcc_eh_a} ${BOX_MUSL_ROOT}/lib/libc.a -Wl,--end-group ${gcc_crtend_o} ${BOX_MUSL_ROOT}/lib/crtn.o")
# Link-time optimization, unless the build is told otherwise: a static
# program is one whole, and the compiler inlines and drops across its files
# what it could not inside each (2 KiB of the static boxtool).
if(NOT DEFINED CMAKE_INTERPROCEDURAL_OPTIMIZATION)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
endif()
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE
      "<CMAKE_${lang}_COMPILER> <FLAGS> <CMAKE_${lang}_LINK_FLAGS> <LINK_FLAGS> ${box_musl_codegen} -static -no-pie -nostdlib -Wl,--no-warn-mismatch -Wl,-Map=<TARGET>.map ${box_musl_start} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${box_musl_end}")
endforeach()
