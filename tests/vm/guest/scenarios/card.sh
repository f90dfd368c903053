# A USB card reader whose card is taken out while mounted: the reader's disk
# stays, so only the loop's test read finds the card gone; the mount is
# released and the loop's re-read makes the kernel drop the partition. When
# the card goes back in, the kernel shows its partition again only once the
# loop re-reads the disk.
# media: card
# needs: -3

wait_until 60 "the card's partition sda1 is listed" listed sda1 || exit 1
mkdir -p /var/tmp/usb/sda1
mount -t vfat /dev/sda1 /var/tmp/usb/sda1 || { fail "mount sda1"; exit 1; }
# Whatever the mount wrote is on the card, as on a box whose card has been
# in for a while.
sync
others=$(other_mounts)

boxtool -3 >/tmp/loop3.out 2>&1 &
loop3=$!
trap 'kill $loop3 2>/dev/null' EXIT

d=$(drops)
wait_until 30 "the -3 loop test-reads sda1 in two passes" drops_reach $((d + 2))
check "sda1 stays mounted" mounted_on /var/tmp/usb/sda1
check "no mount was released" test ! -s /var/log/usbmount.calls

# With the mounting side's flag file in place the loop looks at nothing:
# taking the card out changes nothing the kernel shows by itself.
touch /var/tmp/mounting
host eject card || exit 1
check "card out: the reader's disk and sda1 are still listed" sh -c 'grep -q " sda$" /proc/partitions && grep -q " sda1$" /proc/partitions'
check "card out: sda1's mount is still listed" mounted_on /var/tmp/usb/sda1
rm /var/tmp/mounting
if ! wait_until 30 "usbmount vorlank_umount sda1 is started" released sda1; then
  # What a test read of the partition gets now, at its start and a page on.
  say "a 128-byte read of sda1 gets $(dd if=/dev/sda1 bs=128 count=1 2>/dev/null | wc -c) bytes" \
    "at 0, $(dd if=/dev/sda1 bs=128 count=1 skip=32 2>/dev/null | wc -c) at 4096"
  exit 1
fi
wait_until 10 "sda1's mount is gone" sh -c '! grep -q " /var/tmp/usb/sda1 " /proc/mounts'
wait_until 20 "the loop's re-read makes the kernel drop sda1" sh -c '! grep -q " sda1$" /proc/partitions'
wait_until 15 "the folder sda1 is removed" test ! -e /var/tmp/usb/sda1
check_eq "usbmount was asked to release sda1 alone" "usbmount vorlank_umount sda1" \
  "$(sort -u /var/log/usbmount.calls)"
check_eq "every other mount stays" "$others" "$(other_mounts)"

: >/var/log/usbmount.calls
host insert card || exit 1
wait_until 20 "the loop's re-read shows the card's sda1 again" listed sda1 || exit 1
mount_medium sda1 || { fail "mount sda1 again"; exit 1; }
check_eq "the card reads again" "a shopping list" "$(cat /var/tmp/usb/sda1/DCIM/100PHOTO/NOTES.TXT)"
sync
d=$(drops)
wait_until 30 "the -3 loop test-reads the card's sda1 in two passes" drops_reach $((d + 2))
check "sda1 stays mounted" mounted_on /var/tmp/usb/sda1
check "no mount was released" test ! -s /var/log/usbmount.calls
check "the -3 loop still runs" kill -0 "$loop3"
