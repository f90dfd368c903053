# A real USB disk: cardkick's two commands, the partition-table re-reads of
# -4 and -a on the disk mounted and not, and the test read of -2; cardkick on
# block and character nodes that are no SCSI devices.
# media: stick
# needs:

wait_until 60 "the stick's partition sda1 is listed" listed sda1 || exit 1
wait_until 10 "the stick's generic node /dev/sg0 is there" test -c /dev/sg0

# QEMU's disk answers RELEASE(6) and RESERVE(6) with 0.
for node in /dev/sda /dev/sg0; do
  out=$(cardkick "$node" 2>&1); rc=$?
  check_eq "cardkick $node: both commands ok, status 0" "0:cardkick: SCSI_IOCTL_SEND_COMMAND ok
cardkick: SCSI_IOCTL_SEND_COMMAND ok" "$rc:$out"
done
out=$(cardkick -n /dev/sda 2>&1); rc=$?
check_eq "cardkick -n /dev/sda: both commands ok, status 0" "0:cardkick: SCSI_IOCTL_SEND_COMMAND ok
cardkick: SCSI_IOCTL_SEND_COMMAND ok" "$rc:$out"

# A RAM disk is a block device but no SCSI device, /dev/null not even a disk.
load_module_with brd rd_nr=1 rd_size=1024
wait_until 10 "the RAM disk /dev/ram0 is there" test -b /dev/ram0
for node in /dev/ram0 /dev/null; do
  out=$(cardkick "$node" 2>/tmp/err); rc=$?
  check_eq "cardkick $node: nothing on standard output, status 0" "0:" "$rc:$out"
  check_eq "cardkick $node: an err report for each command" "2" \
    "$(grep -c '^cardkick: SCSI_IOCTL_SEND_COMMAND err: [A-Z]' /tmp/err)"
  check_eq "cardkick $node: nothing else on standard error" "2" "$(wc -l </tmp/err)"
done

# -2: the first 512 bytes of the real disk, read past the page cache: the
# partition table ends with the boot signature 55 AA.
out=$(boxtool -2)
check_eq "-2 names /dev/sda and the block length" "dump /dev/sda len:512 flag:2" \
  "$(echo "$out" | head -1 | sed -E 's/ 0x[0-9a-f]+-[^ ]+//')"
check_eq "-2 prints 32 rows" 32 "$(echo "$out" | grep -Ec ':[0-9A-F]{8}\([0-9]{10}\) ')"
check "-2's last row ends with the boot signature" \
  sh -c "echo \"\$1\" | grep ':000001F0(0000000496) ' | grep -q '55 AA '" - "$out"

# -4 on the disk unmounted: the kernel re-reads the table.
check_eq "-4 on the unmounted disk" "code:0" "$(boxtool -4)"

# Mounted as the box's mounting side does; a re-read of a disk in use is
# refused by the kernel (EBUSY).
mkdir -p /var/tmp/usb/sda1
mount -t vfat /dev/sda1 /var/tmp/usb/sda1
check "sda1 is mounted" mounted_on /var/tmp/usb/sda1
check_eq "-4 on the mounted disk" "code:-1" "$(boxtool -4)"

# -a: a second partition written into the table is seen only after a re-read,
# and the kernel refuses it while sda1 is mounted.
dd if=/dev/sda of=/tmp/mbr bs=512 count=1 2>/dev/null
dd if=/vm/data/stick.two-parts.mbr of=/dev/sda bs=512 count=1 conv=fsync 2>/dev/null
check_eq "-a a prints nothing" "" "$(boxtool -a a)"
check "-a a on the mounted disk: sda2 is not listed" sh -c '! grep -q " sda2$" /proc/partitions'
check "-a a on the mounted disk: sda1 stays mounted" mounted_on /var/tmp/usb/sda1
check_eq "the medium still reads" "a shopping list" "$(cat /var/tmp/usb/sda1/DCIM/100PHOTO/NOTES.TXT)"

umount /var/tmp/usb/sda1
check_eq "-a a on the unmounted disk prints nothing" "" "$(boxtool -a a)"
check "-a a on the unmounted disk: the new sda2 is listed" listed sda2
check_eq "-a a on the unmounted disk: sda1 has its new size" "28672" \
  "$(awk '$4 == "sda1" { print $3 }' /proc/partitions)"

dd if=/tmp/mbr of=/dev/sda bs=512 count=1 conv=fsync 2>/dev/null
check_eq "-4 re-reads the old table" "code:0" "$(boxtool -4)"
check "sda2 is gone again" sh -c '! grep -q " sda2$" /proc/partitions'
check_eq "-a b on a disk that is not there prints nothing" "" "$(boxtool -a b)"
