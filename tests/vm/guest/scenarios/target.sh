# Figures of the box's own work on this machine, for bench/vm-target (no
# test asserts on them): -m over an album of pictures whose thumbnails are all
# present, against busybox find over the same tree; the CPU time of one -3
# pass with two mounted partitions; the resident memory of the four loops
# after 1 and 10 passes of -3, after -j's first look for webs, and after
# PASSES / 2 and PASSES passes. Lines starting "target" are the figures.
# media: stick=album card
# needs: -3 -f -c -j -m
# set: passes=100
# limit: 300 + 6 * passes

passes=$(setting passes 100)
ip link set lo up
wait_until 60 "the album's partition sda1 is listed" listed sda1 || exit 1
wait_until 60 "the card's partition sdb1 is listed" listed sdb1 || exit 1
for p in sda1 sdb1; do
  mkdir -p /var/tmp/usb/$p
  mount -t vfat /dev/$p /var/tmp/usb/$p || { fail "mount $p"; exit 1; }
done
album=/var/tmp/usb/sda1
pictures=$(find "$album" -type f -name '*.JPG' ! -path '*/.thumbnail/*' | wc -l)
thumbs=$(find "$album" -type f -path '*/.thumbnail/*' | wc -l)
check "the album holds pictures, each with its thumbnail ($pictures)" test "$pictures" -gt 0 -a "$pictures" -eq "$thumbs"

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
