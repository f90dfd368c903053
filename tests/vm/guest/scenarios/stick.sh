# A USB stick's whole road: inserted and mounted, kept by the -3 and -f loops,
# its photos given thumbnails by -m; pulled while mounted, released through
# usbmount and its folder removed, while other folders and mounts stay.
# Re-plugged while the dead mount is still held open, it comes back as sdb
# and goes the same way.
# media: stick
# needs: -3 -f -m

wait_until 60 "the stick's partition sda1 is listed" listed sda1 || exit 1

# The mount root as the box has it: the stick mounted by the mounting side, a
# folder that holds a file, a RAM disk of the box mounted under the root, and
# an empty folder left behind by an earlier medium.
mkdir -p /var/tmp/usb/sda1 /var/tmp/usb/keep /var/tmp/usb/ram /var/tmp/usb/sdc1
echo kept >/var/tmp/usb/keep/note
mount -t tmpfs -o size=1m boxram /var/tmp/usb/ram
echo kept >/var/tmp/usb/ram/note
mount -t vfat /dev/sda1 /var/tmp/usb/sda1 || { fail "mount sda1"; exit 1; }
others=$(other_mounts)

boxtool -3 >/tmp/loop3.out 2>&1 &
loop3=$!
boxtool -f >/tmp/loopf.out 2>&1 &
loopf=$!
stop_loops() { kill "$loop3" "$loopf" 2>/dev/null; }
trap stop_loops EXIT

wait_until 15 "the loops remove the empty leftover folder sdc1" test ! -d /var/tmp/usb/sdc1
d=$(drops)
wait_until 30 "the -3 loop test-reads sda1 in two passes" drops_reach $((d + 2))
check "sda1 stays mounted" mounted_on /var/tmp/usb/sda1
check "no mount was released" test ! -s /var/log/usbmount.calls

# Thumbnails on the vfat medium: each photo gets the thumbnail embedded in
# it, the thumbnail of a photo that is gone is removed, other files get none.
photos=/var/tmp/usb/sda1/DCIM/100PHOTO
boxtool -m /var/tmp/usb/sda1
check_eq "-m prints nothing" "" "$(boxtool -m /var/tmp/usb/sda1)"
check_eq "-m: a thumbnail for each photo, the orphan removed" "IMG_0001.JPG IMG_0002.jpg" \
  "$(ls "$photos/.thumbnail" | sort | xargs)"
for n in IMG_0001.JPG IMG_0002.jpg; do
  jhead -st /tmp/embedded.jpg "$photos/$n" >/dev/null 2>&1
  check_eq "-m: $n's thumbnail has the size of the one embedded in it" \
    "$(jhead /tmp/embedded.jpg | grep Resolution)" "$(jhead "$photos/.thumbnail/$n" | grep Resolution)"
  check_eq "-m: $n's thumbnail carries the photo's Exif date" \
    "$(jhead "$photos/$n" | grep Date/Time)" "$(jhead "$photos/.thumbnail/$n" | grep Date/Time)"
  rm -f /tmp/embedded.jpg
done
sync

# Something of the box still reads a file of the stick when it is pulled.
exec 4<"$photos/NOTES.TXT"

# While the mounting side holds its flag file the loop looks at nothing, so
# the kernel's own view of a pulled stick can be seen: partitions gone, mount
# still listed.
touch /var/tmp/mounting
host unplug stick || exit 1
wait_until 10 "pulled: sda and sda1 drop from /proc/partitions" sh -c '! grep -q " sda" /proc/partitions' || exit 1
check "pulled: /proc/mounts still lists sda1's mount" mounted_on /var/tmp/usb/sda1
rm /var/tmp/mounting

wait_until 30 "usbmount vorlank_umount sda1 is started" released sda1 || exit 1
wait_until 10 "sda1's mount is gone" sh -c '! grep -q " /var/tmp/usb/sda1 " /proc/mounts'
wait_until 15 "the folder sda1 is removed" test ! -e /var/tmp/usb/sda1
check_eq "usbmount was asked to release sda1 alone" "usbmount vorlank_umount sda1" \
  "$(sort -u /var/log/usbmount.calls)"
check_eq "the folder that holds a file stays" "kept" "$(cat /var/tmp/usb/keep/note)"
check_eq "the RAM disk's folder and content stay" "kept" "$(cat /var/tmp/usb/ram/note)"
check_eq "every other mount stays" "$others" "$(other_mounts)"

# Re-plugged while the old disk is still held open: the kernel names it sdb.
: >/var/log/usbmount.calls
host plug stick || exit 1
wait_until 60 "re-plugged: the stick comes back as sdb1" listed sdb1 || exit 1
check "re-plugged: no sda is listed" sh -c '! grep -q " sda" /proc/partitions'
mount_medium sdb1 || { fail "mount sdb1"; exit 1; }
check_eq "the thumbnails made before the pull are on the medium" "IMG_0001.JPG IMG_0002.jpg" \
  "$(ls /var/tmp/usb/sdb1/DCIM/100PHOTO/.thumbnail | sort | xargs)"
d=$(drops)
wait_until 30 "the -3 loop test-reads sdb1 in two passes" drops_reach $((d + 2))
check "sdb1 stays mounted" mounted_on /var/tmp/usb/sdb1
check "no mount was released" test ! -s /var/log/usbmount.calls

host unplug stick || exit 1
wait_until 10 "pulled again: sdb and sdb1 drop from /proc/partitions" sh -c '! grep -q " sdb" /proc/partitions' || exit 1
wait_until 30 "usbmount vorlank_umount sdb1 is started" released sdb1 || exit 1
wait_until 10 "sdb1's mount is gone" sh -c '! grep -q " /var/tmp/usb/sdb1 " /proc/mounts'
wait_until 15 "the folder sdb1 is removed" test ! -e /var/tmp/usb/sdb1
check_eq "usbmount was asked to release sdb1 alone" "usbmount vorlank_umount sdb1" \
  "$(sort -u /var/log/usbmount.calls)"
check_eq "the folder that holds a file stays" "kept" "$(cat /var/tmp/usb/keep/note)"
check_eq "every other mount stays" "$others" "$(other_mounts)"
exec 4<&-

check "the -3 loop still runs" kill -0 "$loop3"
check "the -f loop still runs" kill -0 "$loopf"
