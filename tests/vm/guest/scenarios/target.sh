# Figures of the box's own work on this machine, for bench/vm-target (no
# test asserts on them): -m over an album of pictures whose thumbnails are all
# present, against busybox find over the same tree; -m making the 200
# thumbnails of a photo stick, against a busybox sh loop of the same jhead
# runs (what -m adds to them: chiefly the flush before each rename); the CPU
# time of one -3 pass with two mounted partitions; the resident memory of the
# four loops after 1 and 10 passes of -3, after -j's first look for webs, and
# after PASSES / 2 and PASSES passes. Lines starting "target" are the figures.
# media: stick=album card=photos
# needs: -3 -f -c -j -m
# set: passes=30
# limit: 720 + 6 * passes

passes=$(setting passes 30)
ip link set lo up
both_listed() { listed sda1 && listed sdb1; }
wait_until 60 "the partitions sda1 and sdb1 are listed" both_listed || exit 1
for p in sda1 sdb1; do
  mkdir -p /var/tmp/usb/$p
  mount -t vfat /dev/$p /var/tmp/usb/$p || { fail "mount $p"; exit 1; }
done
# The stick and the card reader come up in either order, and both media bear
# the same label: the album is the one whose pictures have thumbnails.
if [ -d /var/tmp/usb/sda1/DCIM/100PHOTO/.thumbnail ]; then
  album=/var/tmp/usb/sda1 photos=/var/tmp/usb/sdb1
else
  album=/var/tmp/usb/sdb1 photos=/var/tmp/usb/sda1
fi
pictures=$(find "$album" -type f -name '*.JPG' ! -path '*/.thumbnail/*' | wc -l)
thumbs=$(find "$album" -type f -path '*/.thumbnail/*' | wc -l)
check "the album holds pictures, each with its thumbnail ($pictures)" test "$pictures" -gt 0 -a "$pictures" -eq "$thumbs"
photo_count=$(find "$photos" -type f -name '*.JPG' | wc -l)
check "the photo stick holds pictures and no thumbnail ($photo_count)" \
  test "$photo_count" -gt 0 -a ! -d "$photos/DCIM/100PHOTO/.thumbnail"

# Wall time in centiseconds of the kernel's clock, every cache dropped first
# (-m itself drops the page cache as it ends).
cold() {
  local start
  sync
  echo 3 >/proc/sys/vm/drop_caches
  start=$(uptime_cs)
  "$@" >/dev/null 2>&1
  echo $(($(uptime_cs) - start))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >/tmp/find.cs
: >/tmp/m.cs
for i in 1 2 3 4 5; do
  cold find "$album" -type f >>/tmp/find.cs
  cold boxtool -m "$album" >>/tmp/m.cs
done
find_cs=$(median </tmp/find.cs)
m_cs=$(median </tmp/m.cs)
check_eq "-m made nothing: every thumbnail was present" "$thumbs" "$(find "$album" -type f -path '*/.thumbnail/*' | wc -l)"
echo "target -m over $pictures pictures, thumbnails present: ${m_cs}0 ms; find -type f: ${find_cs}0 ms (medians of 5, caches dropped)"
echo "target ratio -m / find: $(awk -v m="$m_cs" -v f="$find_cs" 'BEGIN { printf "%.2f", (f > 0 ? m / f : 0) }') (runs in cs: -m $(xargs </tmp/m.cs), find $(xargs </tmp/find.cs))"

# -m making every thumbnail of the photo stick, against a busybox sh loop of
# the same jhead runs in the same order. The runs are those of an untimed -m
# before, noted by a jhead ahead of the real one on the PATH (their arguments
# hold no blank). The loop makes the .thumbnail folders, as -m does, and
# runs jhead on -m's scratch names; it leaves out what -m does around the
# runs: the lookups, the header check, and the whole-file check, flush and
# rename of each thumbnail. Each run starts with no thumbnail on the stick.
noting_jhead /tmp/noting /tmp/jhead.runs
unthumbed() { rm -rf "$photos"/DCIM/*/.thumbnail; }
unthumbed
: >/tmp/jhead.runs
PATH=/tmp/noting:$PATH boxtool -m "$photos" >/dev/null 2>&1
made=$(find "$photos" -type f -path '*/.thumbnail/*' | wc -l)
runs=$(wc -l </tmp/jhead.runs)
check_eq "-m gives every photo of the stick a thumbnail" "$photo_count" "$made"
check_eq "-m runs jhead three times a picture" $((3 * photo_count)) "$runs"
{
  # Each run as -m started it: in the .thumbnail folder, the picture handed
  # as descriptor 3.
  echo "mkdir $(sed -n 's,^cd \([^ ]*\) && jhead -st .*,\1,p' /tmp/jhead.runs | sort -u | xargs)"
  cat <<'SH'
n=0 failed=0
IFS='
'
for run in $(cat /tmp/jhead.runs); do
  IFS=' '
  eval "$run" >/dev/null 2>&1 || failed=$((failed + 1))
  n=$((n + 1))
done
echo "$n $failed" >/tmp/loop.runs
SH
} >/tmp/loop.sh
# The processes each timed run starts, counted by the kernel (the loops do
# not run yet): the jhead runs, and a few of -m's or the loop's own and of
# the timing around them.
forks() { awk '$1 == "processes" { print $2 }' /proc/stat; }
timed() {
  local name=$1 before
  shift
  unthumbed
  before=$(forks)
  cold "$@" >>"/tmp/gen.$name.cs"
  echo $(($(forks) - before)) >>"/tmp/gen.$name.forks"
}
rm -f /tmp/gen.*
for i in 1 2 3; do
  timed m boxtool -m "$photos"
  check_eq "-m (run $i) made every thumbnail" "$photo_count" "$(find "$photos" -type f -path '*/.thumbnail/*' ! -name '.*' | wc -l)"
  timed loop sh /tmp/loop.sh
  check_eq "the loop (run $i) made its $runs jhead runs, none failing" "$runs 0" "$(cat /tmp/loop.runs)"
done
gen_m=$(median </tmp/gen.m.cs)
gen_loop=$(median </tmp/gen.loop.cs)
echo "target -m making $made thumbnails ($runs jhead runs): ${gen_m}0 ms; sh loop of the same $(cut -d' ' -f1 /tmp/loop.runs) jhead runs: ${gen_loop}0 ms (medians of 3, caches dropped)"
echo "target ratio -m / loop: $(awk -v m="$gen_m" -v l="$gen_loop" 'BEGIN { printf "%.2f", (l > 0 ? m / l : 0) }') (runs in cs: -m $(xargs </tmp/gen.m.cs), loop $(xargs </tmp/gen.loop.cs); processes started: -m $(xargs </tmp/gen.m.forks), loop $(xargs </tmp/gen.loop.forks))"

# The loops as the box starts them.
sh -c "webs&"
wait_until 10 "webs writes its pid file" test -s /var/run/webs.pid || exit 1
webs=$(cat /var/run/webs.pid)
boxtool -3 >/dev/null 2>&1 &
loop3=$!
boxtool -f >/dev/null 2>&1 &
loopf=$!
boxtool -c >/dev/null 2>&1 &
loopc=$!
boxtool -j >/dev/null 2>&1 &
loopj=$!
trap 'kill $loop3 $loopf $loopc $loopj $webs 2>/dev/null' EXIT

# Each pass of -3 drops the page cache once for each mounted partition.
pass_of() { echo $((($(drops) - base) / 2)); }
passes_reach() { [ "$(pass_of)" -ge "$1" ]; }
base=$(drops)
ticks() { awk '{ print $14 + $15, $16 + $17 }' "/proc/$loop3/stat"; }
wait_until 30 "-3 has made its first pass" passes_reach 1 || exit 1
row() {
  echo "target pass $(printf '%4d' "$1"): -3 $(rss_of $loop3) kB, -f $(rss_of $loopf) kB, -c $(rss_of $loopc) kB, -j $(rss_of $loopj) kB, webs $(rss_of $webs) kB"
}
row 1
set -- $(ticks)
own=$1 children=$2
from=$(pass_of)
wait_until 120 "-3 makes ten more passes" passes_reach $((from + 10)) || exit 1
set -- $(ticks)
# USER_HZ is 100: a tick is 10 ms.
echo "target -3 CPU time a pass, two partitions mounted: $(($1 - own)) ms its own, $(($2 - children)) ms of the shells it starts (ticks over 10 passes: a tick is 10 ms)"
row "$(pass_of)"
# Only from -j's first look for webs on is its memory what its loop uses.
# Rows after that look, then half-way and at the end, show the loops steady.
wait_first_look "$loopj" "-j has begun to look for webs" || exit 1
# Its first look takes a moment; the next pass of -3 comes after it.
wait_until 30 "-3 makes one more pass" passes_reach $(($(pass_of) + 1)) || exit 1
row "$(pass_of)"
for mark in $((passes / 2)) $passes; do
  wait_until $((mark * 8)) "-3 reaches pass $mark" passes_reach "$mark" || exit 1
  row "$(pass_of)"
done
for p in $loop3 $loopf $loopc $loopj; do check "loop $p still runs" kill -0 "$p"; done
