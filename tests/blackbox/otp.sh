#!/bin/bash
# The OTP command records, read back byte by byte from a stand-in /proc/OTP
# that the sandbox lays into /proc.
. "$(dirname "$0")/lib.sh"
sb_new

printf '8765.43 21098.76\n' >"$SB/proc/uptime"

# The record as hex bytes: the command word in 10 bytes, the argument in 50,
# zero after each text. The argument is given in printf %b form.
record() {
  python3 -c 'import sys; c, a = sys.argv[1].encode(), sys.argv[2].encode().decode("unicode_escape").encode("latin-1")
print(" ".join("%02x" % b for b in c.ljust(10, b"\0") + a.ljust(50, b"\0")))' "$1" "$2"
}
sent() { od -An -tx1 -v "$SB/proc/OTP" | xargs; }

# otp "ARGUMENT" OPERAND...: -9 with the operands sends the record of the first
# operand and that argument, and prints nothing.
otp() {
  local argument=$1
  shift
  : >"$SB/proc/OTP"
  local out
  out=$(sb_run boxtool -9 "$@" 2>&1)
  check_eq "-9 $* sends its record" "$(record "$1" "$argument")" "$(sent)"
  check_eq "-9 $* prints nothing" "" "$out"
}
otp 'red 7' set colour=red 7
otp 'None 7' set colour 7
otp ' 7' set colour= 7
otp 'b=c 7' set a=b=c 7
otp 'red' chk colour=red
otp 'None' chk colour
otp '8765.43 21098.76\n' time
otp '' reset
otp '' abcdefghi
otp "$(printf 'w%.0s' $(seq 47)) x" set "k=$(printf 'w%.0s' $(seq 47))" x

# nothing OPERAND...: -9 opens the entry but writes nothing and prints nothing.
nothing() {
  : >"$SB/proc/OTP"
  check_eq "-9 $* writes and prints nothing" ":0" "$(sb_run boxtool -9 "$@" 2>&1):$(stat -c %s "$SB/proc/OTP")"
}
nothing set colour=red
nothing set
nothing chk
nothing
nothing abcdefghij                                  # a command word of 10 characters would be cut
nothing set "k=$(printf 'w%.0s' $(seq 48))" x     # 50 characters of argument
nothing chk "k=$(printf 'w%.0s' $(seq 50))"

# A first line of /proc/uptime too long for the field: its first 49 characters.
long=$(printf '9%.0s' $(seq 60))
printf '%s\nsecond\n' "$long" >"$SB/proc/uptime"
otp "${long:0:49}" time

rm "$SB/proc/OTP"
check_eq "-9 without /proc/OTP says so" "/proc open error" "$(sb_run boxtool -9 time 2>&1)"
check_eq "-9 without a command word does nothing at all" "" "$(sb_run boxtool -9 2>&1)"

finish
