#!/bin/bash
# cardkick from outside: usage, exit codes, and one result line per command,
# with the device's answers given by a preloaded stand-in.
. "$(dirname "$0")/lib.sh"
: "${SCSI_STANDIN:?set SCSI_STANDIN to the stand-in library}"
sb_new
: >"$SB/dev/sda"

usage="Usage: 'cardkick [-n] <scsi_device>'
     where: -n   open device in non-blocking mode
  Examples: cardkick /dev/sda
            cardkick /dev/sg0
            cardkick -n /dev/scd0"

out=$(sb_run cardkick 2>&1); rc=$?
check_eq "no argument: usage, status 1" "1:$usage" "$rc:$out"
out=$(sb_run cardkick -n 2>&1); rc=$?
check_eq "-n alone: usage, status 1" "1:$usage" "$rc:$out"
out=$(sb_run cardkick /dev/sda -x 2>&1); rc=$?
check_eq "an unknown option: its line, usage, status 1" "1:Unrecognized argument '-x'
$usage" "$rc:$out"
out=$(sb_run cardkick /dev/nothing 2>/dev/null); rc=$?
check_eq "a missing node: status 1, nothing on standard output" "1:" "$rc:$out"
err=$(sb_run cardkick /dev/nothing 2>&1 >/dev/null)
check_eq "a missing node: the open error report" "cardkick: open error: No such file or directory" "$err"

# A node that is no SCSI device: both requests fail, status 0.
out=$(sb_run cardkick /dev/sda 2>"$SB/err"); rc=$?
check_eq "a node that is no SCSI device: status 0" "0:" "$rc:$out"
# (the kernel's reason differs: not a tty, or no raw I/O right in the sandbox)
check_match "a node that is no SCSI device: an err report for each command" \
  '^cardkick: SCSI_IOCTL_SEND_COMMAND err: [A-Z].+$' "$(cat "$SB/err")"
check_eq "a node that is no SCSI device: two reports" 2 "$(wc -l <"$SB/err")"

export SCSI_STANDIN_LOG="$SB/log/scsi"
for answers in "0,0" "2,-5" "-19,0x70002"; do
  : >"$SCSI_STANDIN_LOG"
  export SCSI_STANDIN_ANSWERS=$answers
  out=$(sb_preload "$SCSI_STANDIN" cardkick -n /dev/sda 2>&1); rc=$?
  case $answers in
    0,0) expected="cardkick: SCSI_IOCTL_SEND_COMMAND ok
cardkick: SCSI_IOCTL_SEND_COMMAND ok" ;;
    2,-5) expected="cardkick: SCSI_IOCTL_SEND_COMMAND status=0x2
cardkick: SCSI_IOCTL_SEND_COMMAND err: Input/output error" ;;
    *) expected="cardkick: SCSI_IOCTL_SEND_COMMAND err: No such device
cardkick: SCSI_IOCTL_SEND_COMMAND status=0x70002" ;;
  esac
  check_eq "answers $answers: one line per command, status 0" "0:$expected" "$rc:$out"
  check_eq "answers $answers: RELEASE(6) then RESERVE(6), lengths 0" "0 0 17 00 00 00 00 00
0 0 16 00 00 00 00 00" "$(cat "$SCSI_STANDIN_LOG")"
done

finish
