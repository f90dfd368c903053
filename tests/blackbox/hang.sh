#!/bin/bash
# A program a job starts that never ends: jhead stuck on a picture, usbmount
# stuck on a busy medium. The job stops it at the bound (SIGTERM, SIGKILL
# after the grace) and goes on as if it had failed. On the host the job's
# clock runs 20 times faster (faketime); under the emulator a hang takes the
# whole bound in real time, and only the -m case runs there.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pictures.sh"
JHEAD=$(command -v jhead) || { echo "FAIL - no jhead on PATH"; exit 1; }
BOUND=60 GRACE=5

sb_new
mkdir -p "$SB/proc/sys/vm"
: >"$SB/proc/sys/vm/drop_caches"
if [ -z "$BOX_EMU" ]; then
  printf '#!/bin/bash\nASAN_OPTIONS=verify_asan_link_order=0 exec faketime -f "+0 x20" "$@"\n' >"$SB/bin/fast"
else
  printf '#!/bin/bash\nexec "$@"\n' >"$SB/bin/fast"
fi
# hang NAME: NAME's stub records its call and its pid, then sleeps far
# beyond the bound on the real clock, deaf to SIGTERM.
hang() {
  printf '#!/bin/bash\n"${0%%/*}/record-as" %s "$@"\n%s\ntrap "" TERM\necho $$ >>"$SANDBOX_LOG/hung"\nunset LD_PRELOAD FAKETIME\nexec sleep 3600\n' \
    "$1" "${2:-}" >"$SB/bin/$1"
  chmod +x "$SB/bin/$1"
}
chmod +x "$SB/bin/fast"
# Inside the sandbox, after the job: whether each hung stub is still there.
survivors='for pid in $(cat "$SANDBOX_LOG/hung"); do kill -0 "$pid" 2>/dev/null && echo "$pid alive"; done; true'

# ---- -m: jhead -st never ends
pictures_init "$SB/pictures"
picture land "$SB/var/m/IMG_1.JPG"
hang jhead "[ \"\$1\" = -st ] || exec $(printf %q "$JHEAD") \"\$@\""
: >"$SB/log/hung"
out=$(SB_TIMEOUT=$((2 * (BOUND + GRACE) + 60)) sb_run fast bash -c \
  'start=$(date +%s); boxtool -m /var/m; echo "took $(( $(date +%s) - start ))"; '"$survivors")
took=$(sed -n 's/^took //p' <<<"$out")
check_eq "-m ends, the hung jhead stopped and reaped" "" "$(grep alive <<<"$out")"
check "... after the bound and the grace, not before ($took s)" test "${took:-0}" -ge $((BOUND + GRACE))
check "... within one bound of that" test "${took:-999}" -lt $((2 * BOUND + GRACE))
check_eq "... and goes on with the picture's other runs" "jhead -st jhead -te jhead -dt" \
  "$(awk '{print $1, $2}' "$SB/log/calls" | xargs)"
check_eq "the picture counts as not made: no thumbnail, no part file" "" "$(ls -A "$SB/var/m/.thumbnail" 2>/dev/null)"
printf '#!/bin/bash\nexec %q "$@"\n' "$JHEAD" >"$SB/bin/jhead"
SB_TIMEOUT=120 sb_run boxtool -m /var/m
check_eq "the next run makes it" "IMG_1.JPG" "$(ls -A "$SB/var/m/.thumbnail" 2>/dev/null)"

# ---- -3: usbmount never ends on a medium that is gone
if [ -z "$BOX_EMU" ] && [ -z "${BOX_STATIC:-}" ]; then
  sb_cleanup
  sb_new
  mkdir -p "$SB/proc/sys/vm" "$SB/var/tmp/usb/sda1"
  : >"$SB/proc/sys/vm/drop_caches"
  printf 'major minor  #blocks  name\n\n  31        0        512 mtdblock0\n' >"$SB/proc/partitions"
  echo 'mount -t tmpfs /dev/sda1 /var/tmp/usb/sda1' >"$SB/setup"
  printf '#!/bin/bash\nASAN_OPTIONS=verify_asan_link_order=0 exec faketime -f "+0 x20" "$@"\n' >"$SB/bin/fast"
  chmod +x "$SB/bin/fast"
  hang usbmount
  : >"$SB/log/hung"
  # Two hangs at 65 s of the job's clock each are 6.5 s here; the loop then
  # ends with the sandbox.
  out=$(sb_run bash -c 'fast boxtool -3 & job=$!
    for ((i = 0; i < 300; i++)); do [ "$(wc -l <"$SANDBOX_LOG/hung")" -ge 3 ] && break; sleep 0.05; done
    kill -9 $job; wait $job 2>/dev/null
    awk '\''$2 == "/var/tmp/usb/sda1" {print "mounted"}'\'' /proc/mounts
    pids=$(head -2 "$SANDBOX_LOG/hung"); for pid in $pids; do kill -0 "$pid" 2>/dev/null && echo "$pid alive"; done; true')
  check "-3 goes on to its next passes after a usbmount that hangs" test "$(wc -l <"$SB/log/hung")" -ge 3
  check_eq "... each asks for the release again" "usbmount vorlank_umount sda1" "$(sort -u "$SB/log/calls")"
  check_eq "... the hung ones stopped and reaped, the mount left in place" "mounted" "$out"
fi

finish
