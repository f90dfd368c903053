#!/bin/bash
# The sandbox itself: a job inside never reaches this machine's
# /proc/sys/vm/drop_caches, whether the test lays a stand-in for it or not,
# and whether /proc is the fresh procfs or the folder of links that a file
# procfs lacks (proc/OTP) makes. Nothing here writes the real file: a write is
# made only through a path found to be the stand-in, by device and inode.
. "$(dirname "$0")/lib.sh"
sb_new

# Inside: the device and inode of what /proc/sys/vm/drop_caches leads to, and
# "3" written into it only when that is the stand-in ($1, as seen inside).
probe='
real=$(stat -L -c %d:%i /proc/sys/vm/drop_caches)
echo "$real"
[ "$real" = "$(stat -L -c %d:%i "$1")" ] && echo 3 >/proc/sys/vm/drop_caches
exit 0'

for how in "no stand-in" "no stand-in, /proc of links" "its own stand-in" "its own stand-in, /proc of links"; do
  rm -rf "$SB/proc" && mkdir -p "$SB/proc"
  case $how in *links*) printf 'otp\n' >"$SB/proc/OTP" ;; esac
  case $how in *own*) mkdir -p "$SB/proc/sys/vm" && printf 'x\n' >"$SB/proc/sys/vm/drop_caches" ;; esac
  seen=$(sb_run bash -c "$probe" probe "$SB/proc/sys/vm/drop_caches")
  check "$how: the sandbox lays a stand-in" test -f "$SB/proc/sys/vm/drop_caches"
  check_eq "$how: /proc/sys/vm/drop_caches inside is the stand-in" \
    "$(stat -c %d:%i "$SB/proc/sys/vm/drop_caches")" "$seen"
  check_eq "$how: a write inside lands in the stand-in" "3" "$(cat "$SB/proc/sys/vm/drop_caches")"
done

# boxtool's own cache drop (-2's, before its test read) lands there too.
rm -rf "$SB/proc" && mkdir -p "$SB/proc"
printf 'AB' >"$SB/dev/sda"
sb_run boxtool -2 >/dev/null
check_eq "-2 in a sandbox without a stand-in drops the stand-in's cache" "1" \
  "$(cat "$SB/proc/sys/vm/drop_caches" 2>/dev/null)"

finish
