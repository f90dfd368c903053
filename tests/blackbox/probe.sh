#!/bin/bash
# The read throughput probe (-5, -7) and the file read counter (-6): every
# line of their output, field by field, against stand-in nodes.
. "$(dirname "$0")/lib.sh"
sb_new

# shape OUTPUT BEFORE AFTER TOKEN...: checks that the output is made of the
# lines the tokens name, in order, and prints what is wrong (nothing when all is
# right). Tokens: open:BUF (the opening line with that chunk size), chunk:N (a
# chunk line for a read of N bytes), close, and any literal line (len:N,
# read:0, code:0). Times must lie between BEFORE and AFTER; the memory figures
# of each line must agree with each other and with the opening line's.
shape() {
  python3 - "$@" <<'PY'
import os, re, sys
out, before, after, tokens = open(sys.argv[1]).read(), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
emu = sys.argv[0] and __import__("os").environ.get("BOX_EMU")
memory = r"(\d+) uptime:(\d{6,}) memory:(\d{10,})/(\d{10,}) (\d{7,})K/(\d{7,})K (\d{3,})M/(\d{3,})M"
opening = re.compile(memory + r" buf:(\d+)\((\d+)K\[(\d+)M\]\)$")
closing = re.compile(memory + r"$")
chunk = re.compile(r"read:(\d{8})\((\d{5})K\[(\d{2})M\]\) (\d{18})\((\d{15})K\[(\d{12})M\]\) (\d{10}) (\d{2,}) (\d{8,}) "
                   r"(\d{6,}) mem:(\d{10,}) (-\d{9,}|\d{10,})$")
problems = []
def want(ok, what):
    if not ok: problems.append(what)
def figures(m, line):
    free, total = int(m[3]), int(m[4])
    want([int(m[i]) for i in range(5, 9)] == [free >> 10, total >> 10, free >> 20, total >> 20],
         "K and M figures are not the memory shifted: " + line)
    # Under the emulator the host's 64-bit figures arrive cut to 32 bits.
    want(free <= total or os.environ.get("BOX_EMU"), "free above total: " + line)
lines = out.split("\n")
want(lines[-1] == "", "the output does not end with a line feed")
lines = lines[:-1]
want(len(lines) == len(tokens), "%d lines for %d expected: %r" % (len(lines), len(tokens), lines))
start = last = base = None
total = 0
for token, line in zip(tokens, lines):
    kind, _, value = token.partition(":")
    if kind == "open":
        m = opening.match(line)
        if not m: want(False, "not an opening line: " + line); continue
        figures(m, line)
        start = last = int(m[1])
        base = int(m[3])
        want(before <= start <= after, "start time %d outside [%d, %d]" % (start, before, after))
        buf = int(value)
        want([int(m[9]), int(m[10]), int(m[11])] == [buf, buf >> 10, buf >> 20], "buf field: " + line)
    elif kind == "chunk":
        m = chunk.match(line)
        if not m: want(False, "not a chunk line: " + line); continue
        n = int(value)
        total += n
        want([int(m[i]) for i in (1, 2, 3)] == [n, n >> 10, n >> 20], "count fields: " + line)
        want([int(m[i]) for i in (4, 5, 6)] == [total, total >> 10, total >> 20], "total fields: " + line)
        now = int(m[7])
        want(last <= now <= after, "time %d not after %d or past %d" % (now, last, after))
        want(int(m[8]) == now - last, "interval field: " + line)
        want(int(m[9]) == now - start, "interval sum field: " + line)
        diff = int(m[11]) - base
        want((int(m[12]) - diff) % (1 << 32 if emu else 1 << 64) == 0, "memory change field: " + line)
        last = now
    elif kind == "close":
        m = closing.match(line)
        if not m: want(False, "not a closing line: " + line); continue
        figures(m, line)
        want(int(m[1]) == last, "closing time %s is not that of the last chunk line %s" % (m[1], last))
    else:
        want(line == token, "%r where %r belongs" % (line, token))
print("\n".join(problems))
PY
}

# probe NAME TOKEN... -- ARG...: runs boxtool with ARG... and checks its output.
probe() {
  local name=$1 tokens=()
  shift
  while [ "$1" != "--" ]; do tokens+=("$1"); shift; done
  shift
  local before after
  before=$(date +%s)
  sb_run boxtool "$@" >"$SB/var/out"
  after=$(date +%s)
  check_eq "$name" "" "$(shape "$SB/var/out" "$before" "$after" "${tokens[@]}")"
}

# The first flash partition: shorter than the 4 MiB chunk, so the one read
# returns what there is.
head -c 196608 /dev/urandom >"$SB/dev/mtdblock0"
probe "-5 reads one chunk of the flash and prints its code" open:4194304 chunk:196608 close code:0 -- -5

# A disk of 3 MiB and 100 bytes.
head -c $((3 * 1048576 + 100)) /dev/urandom >"$SB/dev/sda"
probe "-7 1048576 reads 1 MiB chunks to the end" \
  len:1048576 open:1048576 chunk:1048576 chunk:1048576 chunk:1048576 chunk:100 read:0 close -- -7 1048576
probe "-7 0 keeps 16 MiB chunks" len:16777216 open:16777216 chunk:3145828 read:0 close -- -7 0
probe "-7 with a word keeps 16 MiB chunks" len:16777216 open:16777216 chunk:3145828 read:0 close -- -7 size
probe "-7 alone reads 16 MiB chunks and prints no len line" open:16777216 chunk:3145828 read:0 close -- -7
probe "-7 65536 ignores the operands after it" len:65536 open:65536 $(printf 'chunk:65536 %.0s' $(seq 48)) chunk:100 \
  read:0 close -- -7 65536 more

# -1: nearly all of the free RAM, as the opening line shows it. The buffer may
# or may not be had, so only the first two lines are looked at.
sb_run boxtool -7 -1 >"$SB/var/out"
len=$(sed -n '1s/^len:\(-\{0,1\}[0-9]*\)$/\1/p' "$SB/var/out")
read -r free buf < <(sed -n '2s/^.* memory:0*\([0-9][0-9]*\)\/.* buf:\([0-9]*\)(.*$/\1 \2/p' "$SB/var/out")
expected=$(python3 -c 'import sys; f = int(sys.argv[1]); s = (f - 1048576 if f > 1048576 else f - 102400) % 2**32; print(s, s - 2**32 if s >= 2**31 else s)' "${free:-0}")
check_eq "-7 -1 takes the free RAM less 1 MiB (or less 100 KiB) as its chunk size" "$expected" "${buf:-?} ${len:-?}"

rm "$SB/dev/sda"
probe "-7 without a disk prints the opening and closing lines only" len:4096 open:4096 close -- -7 4096

# -6: the running count of a file on the first card, in 1 KiB pieces.
mkdir -p "$SB/var/tmp/usb/sda1"
head -c 2500 /dev/urandom >"$SB/var/tmp/usb/sda1/x.exe"
check_eq "-6 counts a 2500-byte file in three pieces" "cnt:1024
cnt:2048
cnt:2500" "$(sb_run boxtool -6)"
rm "$SB/var/tmp/usb/sda1/x.exe"
check_eq "-6 prints nothing for a missing file" "" "$(sb_run boxtool -6)"

finish
