# A stick plugged, mounted by the mounting side, thumbnailed by -m and pulled
# while mounted (every second time with a file of it held open, so that it
# comes back as sdb), cycle after cycle, while -3, -f, -c and -j run the whole time
# beside the web server. Afterwards nothing of the stick is left (mount,
# folder, process), webs still runs, and each loop holds as many open files,
# mappings and as much anonymous memory at the last cycle as at the third.
# media: stick
# needs: -3 -f -c -j -m
# set: cycles=10
# limit: 180 + 25 * cycles

cycles=$(setting cycles 10)
say "soak: $cycles cycles"

# The box's loopback, where webs listens and -c probes it.
ip link set lo up

# The web server as the box starts it: a shell line that leaves it behind.
sh -c "webs&"
wait_until 10 "webs writes its pid file" test -s /var/run/webs.pid || exit 1
webs=$(cat /var/run/webs.pid)
check_eq "webs is named webs" webs "$(cat "/proc/$webs/comm")"

boxtool -3 >/tmp/loop3.out 2>&1 &
loop3=$!
boxtool -f >/tmp/loopf.out 2>&1 &
loopf=$!
boxtool -c >/tmp/loopc.out 2>&1 &
loopc=$!
boxtool -j >/tmp/loopj.out 2>&1 &
loopj=$!
trap 'kill $loop3 $loopf $loopc $loopj 2>/dev/null' EXIT

# Until -j's first look for webs its memory is not yet what its loop uses.
wait_first_look "$loopj" "-j looks for webs" || exit 1

# One table line per sampled cycle: each process's open descriptors,
# mappings, anonymous memory but the stack's (heap, data, anonymous mappings:
# what a loop that keeps something grows by) and, shown only, its whole
# resident size in kB, each the least of readings taken over 5.5 s, which is
# longer than any loop's cycle: -c holds its probe's socket 3 s out of 4, and a
# loop in mid-pass holds what it reads. The resident size also counts the
# program's and the C library's pages, which the kernel maps in 64 KiB at a
# time when a loop first runs a piece of its code, whenever that comes, and the
# stack's deepest page so far, which a loop's deepest path may first reach
# late; neither is kept by a cycle. A mapping that a loop added and kept would
# show among the mappings.
procs="$loop3 $loopf $loopc $loopj $webs"
sample() {
  local end p line
  : >/tmp/readings
  end=$(($(uptime_cs) + 550))
  while [ "$(uptime_cs)" -lt "$end" ]; do
    for p in $procs; do
      echo "$p $(ls "/proc/$p/fd" 2>/dev/null | wc -l) $(wc -l <"/proc/$p/maps" 2>/dev/null)" \
        "$(anon_of "$p") $(rss_of "$p")"
    done >>/tmp/readings
    sleep 0.25
  done
  line=$(for p in $procs; do
    awk -v p="$p" 'function least(i) { if (!(i in m) || $i < m[i]) m[i] = $i }
                   $1 == p { least(2); least(3); least(4); least(5) }
                   END { print m[2] "/" m[3] "/" m[4] "/" m[5] }' /tmp/readings
  done | xargs)
  echo "$line" | awk '{ for (i = 1; i <= NF; i++) sub(/\/[0-9]*$/, "", $i); print }' >"/tmp/sample.$1"
  echo "@@ soak $(printf '%5s' "$1") $(printf ' %14s' $line)"
  for p in $procs; do maps_of "$p" >"/tmp/maps.$1.$p"; done
}
# anon_of PID: anonymous kB of its mappings but the stack.
anon_of() {
  awk '$1 ~ /^[0-9a-f]+-[0-9a-f]+$/ { stack = $6 == "[stack]" }
       $1 == "Anonymous:" && !stack { kb += $2 }
       END { print kb + 0 }' "/proc/$1/smaps" 2>/dev/null
}
# maps_of PID: resident kB of each of its mappings by name (the program, each
# library, [heap], [stack], anonymous ones as -), to tell which one grew.
maps_of() {
  awk '$1 ~ /^[0-9a-f]+-[0-9a-f]+$/ { name = NF >= 6 ? $6 : "-" }
       $1 == "Rss:" { kb[name] += $2 }
       END { for (n in kb) print n, kb[n] }' "/proc/$1/smaps" 2>/dev/null | sort
}
echo "@@ soak cycle (descriptors/mappings/anonymous kB/resident kB)"
echo "@@ soak cycle             -3             -f             -c             -j           webs"

photos=DCIM/100PHOTO
faults=0
fault() { faults=$((faults + 1)); fail "cycle $cycle: $1"; }
part=
plugged() { part=$(awk '$4 ~ /^sd[a-z]1$/ { print $4 }' /proc/partitions); [ -n "$part" ]; }
gone() { ! grep -q " $1\$" /proc/partitions; }
unmounted() { ! grep -q " /var/tmp/usb/$1 " /proc/mounts; }
start=$(uptime_cs)
held=
cycle=1
while [ "$cycle" -le "$cycles" ]; do
  : >/var/log/usbmount.calls
  [ "$cycle" -eq 1 ] || host plug stick || exit 1
  if ! wait_until 60 "cycle $cycle: the stick's partition is listed" plugged >/dev/null; then
    fault "no partition after the plug"; break
  fi
  plugged
  if [ -n "$held" ]; then
    [ "$part" != "$held" ] || fault "back as $part while the old $held is held"
    exec 4<&-
    held=
  fi
  echo "$part" >>/tmp/names
  usbmount mount "$part" || { fault "usbmount mount $part"; break; }
  rm -rf "/var/tmp/usb/$part/$photos/.thumbnail"
  boxtool -m "/var/tmp/usb/$part"
  made=$(ls "/var/tmp/usb/$part/$photos/.thumbnail" 2>/dev/null | xargs)
  [ "$made" = "IMG_0001.JPG IMG_0002.jpg" ] || fault "-m made '$made'"
  # Every second cycle something of the box still reads a file of the stick
  # when it is pulled, and holds it until the stick is back: the kernel keeps
  # the old disk, so the stick comes back under the next name (sdb).
  if [ $((cycle % 2)) -eq 0 ]; then
    exec 4<"/var/tmp/usb/$part/$photos/NOTES.TXT"
    held=$part
  fi
  host unplug stick || exit 1
  # Only what fails is shown: the waits' passes would fill the log.
  wait_until 10 "cycle $cycle: $part drops from /proc/partitions" gone "$part" >/dev/null || fault "$part stays listed"
  wait_until 30 "cycle $cycle: usbmount vorlank_umount $part" released "$part" >/dev/null ||
    { fault "$part not released"; break; }
  wait_until 10 "cycle $cycle: $part's mount is gone" unmounted "$part" >/dev/null || fault "$part stays mounted"
  wait_until 15 "cycle $cycle: the folder $part is removed" test ! -e "/var/tmp/usb/$part" >/dev/null ||
    fault "the folder $part stays"
  # By the end of cycle 3 each loop has met both kinds of cycle: the stick as
  # sda1, and back as sdb1 while the old disk is held.
  case $cycle in 3 | 10 | 100 | 1000 | "$cycles") sample "$cycle" ;; esac
  cycle=$((cycle + 1))
done
now=$(uptime_cs)
exec 4<&-
say "soak: $((cycle - 1)) cycles in $(((now - start) / 100)) s; the stick came as" \
  $(sort /tmp/names | uniq -c | awk '{ print $2, $1 "x" }')
check_eq "every cycle went through" "$cycles" "$((cycle - 1))"
check_eq "no cycle had a fault" 0 "$faults"

check_eq "no stick is mounted" "" "$(grep ' /var/tmp/usb/' /proc/mounts)"
check_eq "no folder is left under /var/tmp/usb" "" "$(ls -A /var/tmp/usb)"
check_eq "no process is a zombie" "" "$(grep -l '^State:.*Z' /proc/[0-9]*/status 2>/dev/null | xargs)"
check "webs still runs" kill -0 "$webs"
check_eq "webs was never restarted" "$webs" "$(cat /var/run/webs.pid)"
check_eq "webs answers" "HTTP/1.1 200 OK" "$(printf 'GET / HTTP/1.1\r\n\r\n' | nc 127.0.0.1 80 | head -n 1 | tr -d '\r')"
for p in $loop3 $loopf $loopc $loopj; do
  check "the loop $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)still runs" kill -0 "$p"
done
for c in $(ls /tmp | sed -n 's/^sample\.//p' | sort -n); do
  [ "$c" -gt 3 ] || continue
  check_eq "open descriptors, mappings and anonymous memory at cycle $c as at cycle 3" \
    "$(cat /tmp/sample.3)" "$(cat "/tmp/sample.$c")" ||
    for p in $procs; do
      awk -v p="$p" -v c="$c" 'FNR == NR { was[$1] = $2; next }
        $2 != was[$1] { printf "    pid %s %s: %s kB at cycle 3, %s kB at cycle %s\n", p, $1, was[$1] + 0, $2, c }' \
        "/tmp/maps.3.$p" "/tmp/maps.$c.$p"
    done
done
