#!/bin/bash
# cardkick's line per command, with the device's answers given by a preloaded
# stand-in.
. "$(dirname "$0")/lib.sh"
needs_preload "the vm_blockdev scenario (a USB disk)"
: "${SCSI_STANDIN:?set SCSI_STANDIN to the stand-in library}"
sb_new
: >"$SB/dev/sda"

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
