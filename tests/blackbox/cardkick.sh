#!/bin/bash
# cardkick from outside: usage, exit codes, and the reports on a node that is
# no SCSI device.
. "$(dirname "$0")/lib.sh"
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

finish
