# Helpers for black-box tests of the real programs in the sandbox.
#
#   . "$(dirname "$0")/lib.sh"
#   sb_new                        # a fresh sandbox in $SB: $SB/var, $SB/dev, $SB/proc, $SB/bin, $SB/log
#   sb_stub reboot vorlank        # recording stubs, calls land in $SB/log/calls
#   printf 'AB' > "$SB/dev/sda"   # stand-in nodes, proc files, a $SB/setup script ...
#   sb_run boxtool -2 >"$SB/out"  # the program under test (under $BOX_EMU for the target)
#   check_eq "what" "expected" "actual"; check_file ...
#   finish                        # prints "N passed, N failed" and sets the exit status
#
# Every stub notes the descriptors beyond 0, 1 and 2 it was started with
# (stubs/held); finish fails the test on any the program under test was not
# meant to hand on: only jhead -st and -te get one, the picture as descriptor
# 3. A test that hands on more by design says which in SB_FDS_ALLOW, an
# extended regular expression of the lines "NAME FD OPTION TARGET".
#
# The programs come from $BOXTOOL and $CARDKICK; $BOX_EMU is the emulator
# prefix for target builds (empty on the host), and $BOX_CPU the processor
# model it emulates for them (qemu's -cpu; its default when empty). Only the
# programs under test get it: the tests' own helpers are built for the
# compiler's default processor, which has an FPU.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SANDBOX_DIR="$here/../sandbox"
SANDBOX_RUN="$SANDBOX_DIR/run"
STUBS="$here/../sandbox/stubs"
: "${BOXTOOL:?set BOXTOOL to the boxtool under test}"
: "${CARDKICK:?set CARDKICK to the cardkick under test}"
: "${BOX_EMU:=}"
: "${BOX_CPU:=}"
passed=0
failed=0
SB=
# A test starts with no descriptor but 0, 1 and 2, whatever its runner left
# open, so that what a stub was handed came from the program under test.
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  case $fd in 0 | 1 | 2 | 255) ;; *) [ -L "/proc/$$/fd/$fd" ] && eval "exec $fd>&-" ;; esac
done
# What the stubs of every sandbox of this test were handed.
HELD=$(mktemp "${TMPDIR:-/tmp}/held.XXXXXX")
: "${SB_FDS_ALLOW:=}"

sb_new() {
  SB=$(mktemp -d "${TMPDIR:-/tmp}/sandbox.XXXXXX")
  mkdir -p "$SB/var/tmp" "$SB/var/run" "$SB/dev" "$SB/proc" "$SB/bin" "$SB/log"
  : >"$SB/log/calls"
  cp "$STUBS/record" "$STUBS/record-as" "$STUBS/held" "$SB/bin/"
  ln -s "$HELD" "$SB/log/fds"
  sb_program boxtool "$BOXTOOL" "$BOX_CPU"
  sb_program cardkick "$CARDKICK" "$BOX_CPU"
  trap 'sb_cleanup' EXIT
}

# sb_program NAME BIN [CPU]: BIN, built for the machine under test, as NAME
# in the sandbox's bin (under the emulator for target builds, on its
# processor model CPU if given: the programs under test get $BOX_CPU, the
# tests' helpers the emulator's default).
sb_program() {
  if [ -n "$BOX_EMU" ]; then
    printf '#!/bin/bash\nexec %s %s %q "$@"\n' "$BOX_EMU" "${3:+-cpu $3}" "$2" >"$SB/bin/$1"
    chmod +x "$SB/bin/$1"
  else
    ln -s "$2" "$SB/bin/$1"
  fi
}

# jpeg_check ROOT...: lists what in the .thumbnail folders under each ROOT is
# no whole thumbnail, or a part file left behind (tests/jpeg_check.cc); status
# 1 if anything. In the sandbox after sb_program jpeg_check "$JPEG_CHECK".
jpeg_check() { $BOX_EMU "${JPEG_CHECK:?set JPEG_CHECK to the jpeg_check helper}" "$@"; }

sb_cleanup() {
  rm -f "$HELD"
  [ -n "$SB" ] && [ -d "$SB" ] && rm -rf "$SB"
}

# Recording stubs for the named programs; a stub of stubs/ with that name
# (usbmount) replaces the plain recorder.
sb_stub() {
  local name
  for name in "$@"; do
    if [ -f "$STUBS/$name" ]; then cp "$STUBS/$name" "$SB/bin/$name"; else ln -sf record "$SB/bin/$name"; fi
  done
}

# Runs a command in the sandbox, bounded by SB_TIMEOUT seconds (default 60).
sb_run() {
  timeout -k 5 "${SB_TIMEOUT:-60}" "$SANDBOX_RUN" "$SB" "$@"
}

# The calls the stubs recorded, one a line.
sb_calls() { cat "$SB/log/calls"; }

pass() { passed=$((passed + 1)); echo "ok - $1"; }
fail() { failed=$((failed + 1)); echo "FAIL - $1"; }

check_eq() {
  if [ "$2" == "$3" ]; then pass "$1"; else
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' | head -40
  fi
}

check_match() {  # name regex text: every line of text matches
  if printf '%s' "$3" | grep -Eqv "$2" || [ -z "$3" ]; then
    fail "$1"
    printf '%s\n' "$3" | grep -Ev "$2" | sed 's/^/    no match: /' | head -10
  else pass "$1"; fi
}

check() {  # name command...: passes when the command succeeds
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# The descriptors the stubs were handed that nobody meant to hand on.
held_unmeant() {
  local allow='^jhead 3 (-st|-te) '
  [ -z "$SB_FDS_ALLOW" ] || allow="$allow|$SB_FDS_ALLOW"
  grep -Ev "$allow" "$HELD"
}

finish() {
  local unmeant
  unmeant=$(held_unmeant)
  if [ -z "$unmeant" ]; then pass "the programs started held no descriptor they were not handed on purpose"; else
    fail "the programs started held no descriptor they were not handed on purpose"
    printf '%s\n' "$unmeant" | sort | uniq -c | sort -rn | sed 's/^/    /' | head -20
  fi
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# A test that preloads a stand-in (sb_paced, sb_preload) cannot run a static
# program: there is no dynamic loader to take it. Such a test says so and which
# test-machine scenario runs the same job with the static build on a real
# kernel, and ctest counts it as skipped (77).
#   needs_preload "the vm_linkgate scenario"
needs_preload() {
  if [ -n "${BOX_STATIC:-}" ]; then
    echo "SKIP: $(basename "$0" .sh) preloads a stand-in, which a static program cannot take;" \
         "$1 runs this job with the static build"
    exit 77
  fi
}

# Runs an endless job of boxtool in the sandbox for CYCLES cycles, its sleeps
# taken by the pace stand-in ($PACE_STANDIN): after cycle k the job waits while
# "$SB/between k" (if present) runs inside the sandbox. $SB/log/pace gets one
# "cycle seconds" line a cycle. With SB_TRACE=openat,ioctl,... (host builds)
# the job runs under strace -f into $SB/log/trace.
#   sb_paced CYCLES -3
sb_paced() {
  local cycles=$1
  shift
  sb_run env BOXTOOL="$BOXTOOL" BOX_EMU="$BOX_EMU" PACE_STANDIN="${PACE_STANDIN:?set PACE_STANDIN}" \
    SB_TRACE="${SB_TRACE:-}" "$BASH" "$SANDBOX_DIR/pace" "$cycles" "$@"
}

# Runs a program under test in the sandbox with a stand-in library preloaded
# into it alone: sb_preload LIB boxtool|cardkick ARG...
sb_preload() {
  local lib=$1 prog=$2
  shift 2
  local bin=$BOXTOOL
  [ "$prog" = cardkick ] && bin=$CARDKICK
  if [ -n "$BOX_EMU" ]; then
    sb_run $BOX_EMU -E "LD_PRELOAD=$lib" "$bin" "$@"
  else
    sb_run env "LD_PRELOAD=$lib" ASAN_OPTIONS=verify_asan_link_order=0 "$bin" "$@"
  fi
}
