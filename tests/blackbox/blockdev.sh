#!/bin/bash
# Test reads with their dump and partition-table re-reads against stand-in nodes.
. "$(dirname "$0")/lib.sh"
sb_new

# A stand-in disk of known bytes: 0x00 to 0xff twice, then more.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 2 + b"tail" * 100)' >"$SB/dev/sda"
: >"$SB/proc/drop_caches"
mkdir -p "$SB/proc/sys/vm" && mv "$SB/proc/drop_caches" "$SB/proc/sys/vm/drop_caches"

out=$(sb_run boxtool -2)
expected=$(python3 - <<'PY'
data = bytes(range(256)) * 2
print("dump /dev/sda @-@ len:512 flag:2")
for off in range(0, 512, 16):
    row = data[off:off + 16]
    cells = ""
    for p, b in enumerate(row):
        cells += "%02X%s" % (b, "-" if p in (3, 11) else ":" if p == 7 else " ")
    col = "".join(chr(b) if 0x20 <= b <= 0x7e else "." for b in row)
    print("@:%08X(%010u) %s%s" % (off, off, cells, col))
print("")
PY
)
check_eq "-2 dumps the first 512 bytes of /dev/sda" "$expected" "$(printf '%s\n' "$out" | sed -E 's/0x[0-9a-f]+/@/g')"
check_eq "-2 drops the page cache before reading" "1" "$(cat "$SB/proc/sys/vm/drop_caches")"

# The cache-drop shell, with the disk open in the job: a stand-in laid over
# the sandbox's /bin/sh records it, and what it was handed (finish checks
# that), then runs the real shell.
cp "$(readlink -f /bin/sh)" "$SB/bin/.sh-real"
printf '#!/bin/bash\n%q sh "$@"\nexec %q "$@"\n' "$SB/bin/record-as" "$SB/bin/.sh-real" >"$SB/bin/.sh-standin"
chmod +x "$SB/bin/.sh-standin"
printf 'mount --bind %q /bin/sh\n' "$SB/bin/.sh-standin" >"$SB/setup"
: >"$SB/log/calls"
sb_run boxtool -2 >/dev/null
check_eq "-2's cache drop goes through sh" 'sh -c echo\ 1\ \>\ /proc/sys/vm/drop_caches' "$(sb_calls)"
rm "$SB/setup"

# A stand-in shorter than the block reads short: no dump.
head -c 100 "$SB/dev/sda" >"$SB/dev/sdb" && mv "$SB/dev/sdb" "$SB/dev/sda"
check_eq "-2 prints nothing for a short read" "" "$(sb_run boxtool -2)"

rm "$SB/dev/sda"
check_eq "-2 prints nothing without /dev/sda" "" "$(sb_run boxtool -2)"
check_eq "-4 reports a missing /dev/sda" "code:-1" "$(sb_run boxtool -4)"
: >"$SB/dev/sda"
check_eq "-4 reports a re-read that fails (a stand-in is no disk)" "code:-1" "$(sb_run boxtool -4)"
check_eq "-a prints nothing" "" "$(sb_run boxtool -a a)"

# How the nodes are opened, seen from the kernel's side. (Under the emulator
# strace would show the emulator's translation of the flags, not the program's.)
if [ -z "$BOX_EMU" ] && command -v strace >/dev/null; then
  sb_run strace -f -qq -e trace=openat -o /var/trace boxtool -4 >/dev/null
  line=$(grep '"/dev/sda"' "$SB/var/trace" | head -1)
  check_match "/dev/sda is opened read-only, non-blocking and synchronous" 'O_RDONLY\|O_NONBLOCK\|(__)?O_SYNC' "$line"
  check "/dev/sda is never opened O_DIRECT" bash -c "! grep -q O_DIRECT <<<'$line'"
fi

finish
