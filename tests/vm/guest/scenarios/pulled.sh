# A stick of 200 photos pulled while -m gives them thumbnails: -m ends, the
# stick comes back, and a second -m leaves every photo with a whole thumbnail
# and nothing half made in any .thumbnail folder.
# media: stick=photos
# needs: -m
# limit: 480

# Thumbnails reach the medium while -m runs, not only when it is done: the
# box's small memory keeps little unwritten, so a pull catches the medium
# part way. This machine's 256 MiB would keep it all for 30 s; its flusher is
# set to write what is half a second old.
echo 50 >/proc/sys/vm/dirty_expire_centisecs
echo 20 >/proc/sys/vm/dirty_writeback_centisecs

root=/var/tmp/usb/sda1
wait_until 60 "the photo stick's partition sda1 is listed" listed sda1 || exit 1
mkdir -p "$root"
mount -t vfat /dev/sda1 "$root" || { fail "mount sda1"; exit 1; }
folders="DCIM/100PHOTO DCIM/101PHOTO"
check_eq "the stick holds 200 photos" 200 "$(ls $(for f in $folders; do echo "$root/$f"; done) | grep -c '\.JPG$')"

# Each jhead run -m starts is counted.
noting_jhead /tmp/counted /tmp/jhead.log
: >/tmp/jhead.log
runs() { wc -l </tmp/jhead.log; }
runs_reach() { [ "$(runs)" -ge "$1" ]; }

PATH=/tmp/counted:$PATH boxtool -m "$root" >/tmp/m1.out 2>&1 &
m=$!
trap 'kill $m 2>/dev/null' EXIT
wait_until 240 "-m has started 150 jhead runs" runs_reach 150 || exit 1
at=$(runs)
host unplug stick || exit 1
say "the stick was pulled after $at jhead runs ($(runs) once the host had it out)"
wait_until 10 "pulled: sda and sda1 drop from /proc/partitions" sh -c '! grep -q " sda" /proc/partitions' || exit 1
wait_until 120 "-m ends after the pull" ended "$m" || exit 1
wait "$m"
say "-m ended with status $? after $(runs) jhead runs; it printed $(wc -l </tmp/m1.out) lines"
trap - EXIT
umount "$root" 2>/dev/null || umount -l "$root"

# Back in, it may come as sdb while the kernel still holds the old disk.
host plug stick || exit 1
part=
plugged() { part=$(awk '$4 ~ /^sd[a-z]1$/ { print $4 }' /proc/partitions); [ -n "$part" ]; }
wait_until 60 "re-plugged: the stick's partition is listed" plugged || exit 1
plugged
say "the stick came back as $part"

# What a pull during -m left in the FAT.
fsck.vfat -n "/dev/$part" >/tmp/fsck.out 2>&1
status=$?
# Without glibc's conversion modules it says it uses its own code page table.
grep -v 'conversion' /tmp/fsck.out | sed 's/^/    fsck: /'
check "fsck.vfat -n reads the pulled stick's FAT (status $status)" test "$status" -le 1

mount -t vfat "/dev/$part" "$root" || { fail "mount $part"; exit 1; }
thumbs() { ls $(for f in $folders; do echo "$root/$f/.thumbnail"; done) 2>/dev/null | grep -c '\.JPG$'; }
say "the pull left $(thumbs) thumbnails; what in them is not whole:"
jpeg_check -x "$root" | sed 's/^/    /'
boxtool -m "$root" >/tmp/m2.out 2>&1
say "-m on the re-plugged stick: status $?, $(thumbs) thumbnails now"

# One thumbnail per photo, named as the photo, and no other name in the
# .thumbnail folder (no scratch file of -m or of jhead).
for f in $folders; do
  ls "$root/$f" | grep -i '\.jpe\?g$' | sort >/tmp/photos
  ls -A "$root/$f/.thumbnail" | sort >/tmp/thumbs
  odd=$(awk 'NR == FNR { want[$0] = 1; next } !($0 in want) { print "extra " $0 } { seen[$0] = 1 }
             END { for (n in want) if (!(n in seen)) print "missing " n }' /tmp/photos /tmp/thumbs | sort | xargs)
  check_eq "$f: a thumbnail for each of its $(wc -l </tmp/photos) photos and nothing else" "" "$odd"
done
jpeg_check -x "$root" >/tmp/jpeg.out 2>&1
status=$?
sed 's/^/    /' /tmp/jpeg.out
check "every thumbnail is a whole JPEG with the photo's Exif header, no scratch file left" test "$status" -eq 0
umount "$root"
