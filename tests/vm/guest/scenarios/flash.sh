# The settings regions copied between the first flash partition and the
# backup partition on real MTD block devices: each switch moves exactly its
# region, the three backups lie back to back, a destination too small for the
# region is left as it was. The flush request of -8 on the mtdblock driver,
# and the read probes -5 (flash) and -7 (disk) on real devices.
# media: stick
# needs: -h2b -d2b -c2b -b2h -b2d -b2c -5 -7 -8

# The flash: RAM disks made MTD devices by block2mtd, in the order mtd0 (the
# first partition), mtd1, mtd2 (the backup partition); the mtdblock driver
# gives each its /dev/mtdblockN, as on the box. block2mtd takes devices at run
# time, built in or loaded, each of its own size; mtdram makes a single device
# of the size it starts with. Two small files on loop devices become mtd3 and
# mtd4, partitions that end inside cur. (block2mtd's devices, like mtdram's,
# need no erase, so mtdblock writes them through without its erase-block
# cache; the page cache of the mtdblock node is the real one.)
load_module_with brd rd_nr=3 rd_size=192
load_modules loop mtdblock block2mtd
wait_until 10 "the RAM disks ram0..ram2 are there" test -b /dev/ram2 || exit 1
wait_until 10 "block2mtd takes devices" test -w /sys/module/block2mtd/parameters/block2mtd || exit 1
dd if=/dev/zero of=/tmp/small3 bs=4096 count=8 2>/dev/null     # 0x8000: ends inside cur's copy
dd if=/dev/zero of=/tmp/small4 bs=4096 count=14 2>/dev/null    # 0xE000: ends inside cur
losetup /dev/loop0 /tmp/small3 && losetup /dev/loop1 /tmp/small4 || { fail "losetup"; exit 1; }
# One device a write: block2mtd numbers them in the order they come. 64 KiB
# erase blocks as the box's NOR flash has, 8 KiB for the small ones.
for dev in /dev/ram0,65536 /dev/ram1,65536 /dev/ram2,65536 /dev/loop0,8192 /dev/loop1,8192; do
  echo "$dev" >/sys/module/block2mtd/parameters/block2mtd || fail "block2mtd $dev"
done
wait_until 10 "/dev/mtdblock0..4 are there" test -b /dev/mtdblock4 || exit 1
mtds=
for n in 0 1 2 3 4; do
  mtds="$mtds|mtd$n $(cat /sys/class/mtd/mtd$n/name) $(cat /sys/class/mtd/mtd$n/size)"
done
say "MTD devices:$(echo "$mtds" | tr '|' '\n' | sed 's/^/    /')"
size0=$(cat /sys/class/mtd/mtd0/size) size2=$(cat /sys/class/mtd/mtd2/size)
check_eq "mtd0..mtd4 are block2mtd's devices, in order" \
  "|mtd0 block2mtd: /dev/ram0|mtd1 block2mtd: /dev/ram1|mtd2 block2mtd: /dev/ram2|mtd3 block2mtd: /dev/loop0|mtd4 block2mtd: /dev/loop1" \
  "$(echo "$mtds" | sed 's/ [0-9]*|/|/g; s/ [0-9]*$//')"
check "the first partition holds the regions, the backup partition their copies" \
  test "$size0" -ge $((0x10000)) -a "$size2" -ge $((0xA000))
check_eq "the small partitions end inside cur's copy and inside cur" "32768 57344" \
  "$(cat /sys/class/mtd/mtd3/size) $(cat /sys/class/mtd/mtd4/size)"

# Every 16 bytes of each device name the device and the offset, so every
# region of every device reads unlike any other.
pattern() { awk -v n="$1" -v size="$2" 'BEGIN { for (o = 0; o < size; o += 16) printf "mtd%d@%010x\n", n, o }'; }
for n in 0 2 3 4; do pattern $n "$(cat /sys/class/mtd/mtd$n/size)" >/tmp/pat$n; done
fill() { dd if=/tmp/pat$1 of=/dev/mtdblock$1 bs=4096 conv=notrunc 2>/dev/null; }
fresh() { fill 0 && fill 2; }

# md5 of LEN bytes at OFF of mtdN, read through its character device: what
# the flash holds, past the block device's page cache.
sum_at() { dd if=/dev/mtd$1 bs=4096 skip=$(($2 / 4096)) count=$(($3 / 4096)) 2>/dev/null | md5sum | cut -c1-32; }
# The slots the checks look at: the regions and what lies around them.
slots() {
  case $1 in
    0) echo "pre 0 $((0x6000))|hw $((0x6000)) $((0x2000))|def $((0x8000)) $((0x4000))|cur $((0xC000)) $((0x4000))|post $((0x10000)) $((size0 - 0x10000))" ;;
    2) echo "hw 0 $((0x2000))|def $((0x2000)) $((0x4000))|cur $((0x6000)) $((0x4000))|post $((0xA000)) $((size2 - 0xA000))" ;;
  esac
}
# sums N: one line per slot of mtdN, "mtdN SLOT MD5".
sums() {
  slots "$1" | tr '|' '\n' | while read -r name off len; do echo "mtd$1 $name $(sum_at "$1" "$off" "$len")"; done
}
slot_sum() { sums "$1" | awk -v s="$2" '$2 == s { print $3 }'; }
whole() { sum_at "$1" 0 "$(cat /sys/class/mtd/mtd$1/size)"; }

for n in 0 2; do fill $n; done
check_eq "mtd0 reads back through /dev/mtd0 as written through /dev/mtdblock0" "$(md5sum </tmp/pat0 | cut -c1-32)" "$(whole 0)"
check_eq "mtd2 reads back through /dev/mtd2 as written through /dev/mtdblock2" "$(md5sum </tmp/pat2 | cut -c1-32)" "$(whole 2)"

# Each switch: its line and an empty line; of the two devices only the
# destination slot changes, to what the source slot held.
while read -r switch from_dev from_slot to_dev to_slot line; do
  fresh
  before=$(sums 0; sums 2)
  source=$(echo "$before" | awk -v d="mtd$from_dev" -v s="$from_slot" '$1 == d && $2 == s { print $3 }')
  expected=$(echo "$before" | awk -v d="mtd$to_dev" -v s="$to_slot" -v m="$source" '$1 == d && $2 == s { $3 = m } { print }')
  out=$(boxtool "$switch"; echo .)
  check_eq "$switch prints its line and an empty line" "$line

." "$out"
  check_eq "$switch: of both partitions only mtd$to_dev's $to_slot changes, to mtd$from_dev's $from_slot" \
    "$expected" "$(sums 0; sums 2)"
done <<'TABLE'
-h2b 0 hw 2 hw hw2backup:Write to backup partition successful.
-d2b 0 def 2 def def2backup:Write to backup partition successful.
-c2b 0 cur 2 cur cur2backup:Write to backup partition successful.
-b2h 2 hw 0 hw backup2hw:Write partition successful.
-b2d 2 def 0 def backup2def:Write partition successful.
-b2c 2 cur 0 cur backup2cur:Write partition successful.
TABLE

# The three backups, in any order, fill the backup partition with hw, def and
# cur back to back; wiped, the first partition comes back by the three restores.
fresh
for s in -c2b -h2b -d2b; do boxtool "$s" >/dev/null; done
check_eq "after the three backups mtd2 holds mtd0's 0x6000..0x10000 from its start" \
  "$(sum_at 0 $((0x6000)) $((0xA000)))" "$(sum_at 2 0 $((0xA000)))"
check_eq "the three backups leave the rest of mtd2 alone" \
  "$(dd if=/tmp/pat2 bs=4096 skip=10 2>/dev/null | md5sum | cut -c1-32)" "$(slot_sum 2 post)"
dd if=/dev/zero bs=4096 count=10 2>/dev/null | tr '\0' '\377' |
  dd of=/dev/mtdblock0 bs=4096 seek=6 conv=notrunc 2>/dev/null
check "the regions of mtd0 are wiped" test "$(whole 0)" != "$(md5sum </tmp/pat0 | cut -c1-32)"
for s in -b2h -b2d -b2c; do boxtool "$s" >/dev/null; done
check_eq "the three restores bring mtd0 back" "$(md5sum </tmp/pat0 | cut -c1-32)" "$(whole 0)"

# A partition that ends inside the region: for the one run /dev/mtdblockN is
# the node of a smaller MTD device, so boxtool opens a real node of the real
# driver. The destination must keep what it held: a region half old, half
# new would be worse than the old one.
lend() {
  mv "/dev/mtdblock$1" "/dev/mtdblock$1.real"
  mknod "/dev/mtdblock$1" b $(tr : ' ' <"/sys/class/block/mtdblock$2/dev")
}
give_back() { rm -f "/dev/mtdblock$1"; mv "/dev/mtdblock$1.real" "/dev/mtdblock$1"; }
# changed N: the first and last byte where mtdN differs from its pattern.
changed() {
  cmp -l "/tmp/pat$1" "/dev/mtd$1" 2>/dev/null |
    awk -v n="$1" 'NR == 1 { a = $1 } { b = $1 } END { if (NR) printf "mtd%d 0x%x..0x%x differ\n", n, a - 1, b - 1 }'
}
# switch node small_dev line: mtd3 ends inside cur's copy, mtd4 inside cur.
while read -r switch node small line; do
  for n in 0 2 3 4; do fill $n; done
  lend "$node" "$small"
  out=$(boxtool "$switch"; echo .)
  give_back "$node"
  check_eq "$switch with mtdblock$node ending inside the region (mtd$small) prints its error line" "$line
." "$out"
  check_eq "$switch with mtdblock$node ending inside the region (mtd$small) changes nothing" "" \
    "$(for n in 0 2 3 4; do changed $n; done)"
done <<'TABLE'
-c2b 2 3 cur2backup:wr error.
-b2c 2 3 backup2cur:read BACKUP error.
-b2c 0 4 backup2cur:wr Partition error.
-c2b 0 4 cur2backup:read error.
TABLE
check "the real nodes are back" test -b /dev/mtdblock0 -a -b /dev/mtdblock2 -a ! -e /dev/mtdblock0.real

# -8 asks the kernel to flush mtdblock0's buffers (BLKFLSBUF) and prints
# nothing. What the block layer does for it can be seen: the node's page
# cache is written out to the flash, then dropped. It is seen while a reader
# holds the node open (the last close writes out and drops by itself) and
# the kernel's periodic write-out is off.
echo 0 >/proc/sys/vm/dirty_writeback_centisecs
fresh
exec 5</dev/mtdblock0
# def is read into the page cache, then changed on the flash behind it.
dd if=/dev/mtdblock0 bs=4096 skip=8 count=4 2>/dev/null >/dev/null
dd if=/tmp/pat2 bs=4096 skip=2 count=4 2>/dev/null | dd of=/dev/mtd0 bs=4096 seek=8 conv=notrunc 2>/dev/null
# hw is written into the page cache only.
dd if=/tmp/pat2 bs=4096 count=2 2>/dev/null | dd of=/dev/mtdblock0 bs=4096 seek=6 conv=notrunc 2>/dev/null
blk_sum() { dd if=/dev/mtdblock0 bs=4096 skip=$(($1 / 4096)) count=$(($2 / 4096)) 2>/dev/null | md5sum | cut -c1-32; }
new_hw=$(slot_sum 2 hw) new_def=$(slot_sum 2 def) old_hw=$(slot_sum 0 hw)
old_def=$(dd if=/tmp/pat0 bs=4096 skip=8 count=4 2>/dev/null | md5sum | cut -c1-32)
check_eq "before -8: the flash still holds the old hw" "$old_hw" "$(sum_at 0 $((0x6000)) $((0x2000)))"
check_eq "before -8: mtdblock0 still reads the old def from its page cache" "$old_def" "$(blk_sum $((0x8000)) $((0x4000)))"
check_eq "-8 prints nothing" "" "$(boxtool -8 2>&1)"
check_eq "-8: the hw written into the page cache is on the flash" "$new_hw" "$(sum_at 0 $((0x6000)) $((0x2000)))"
check_eq "-8: mtdblock0 reads the new def from the flash" "$new_def" "$(blk_sum $((0x8000)) $((0x4000)))"
exec 5<&-
echo 500 >/proc/sys/vm/dirty_writeback_centisecs

# The read probes on the real nodes, line by line and field by field as
# tests/blackbox/probe.sh reads them: each line matches its pattern; times
# lie between the run's start and end, each interval is the difference of
# the times, and each K and M figure is its byte figure shifted.
memory='[0-9]+ uptime:[0-9]{6,} memory:[0-9]{10,}/[0-9]{10,} [0-9]{7,}K/[0-9]{7,}K [0-9]{3,}M/[0-9]{3,}M'
opening() { printf '^%s buf:%d\\(%dK\\[%dM\\]\\)$' "$memory" "$1" $(($1 >> 10)) $(($1 >> 20)); }
chunk() {
  printf '^read:%08d\\(%05dK\\[%02dM\\]\\) %018d\\(%015dK\\[%012dM\\]\\) [0-9]{10} [0-9]{2,} [0-9]{8,} [0-9]{6,} mem:[0-9]{10,} (-[0-9]{9,}|[0-9]{10,})$' \
    "$1" $(($1 >> 10)) $(($1 >> 20)) "$2" $(($2 >> 10)) $(($2 >> 20))
}
closing="^$memory\$"
# busybox awk reads a number with leading zeros as octal: num() drops them.
figures() {
  awk -v before="$1" -v after="$2" '
    function bad(what) { printf "line %d: %s; ", NR, what }
    function num(s, neg) { neg = sub(/^-/, "", s); sub(/^0+/, "", s); return neg ? -s : s + 0 }
    / uptime:/ {
      t = num($1); sub(/^memory:/, "", $3); split($3, m, "/"); split($4, k, "/"); split($5, g, "/")
      sub(/K$/, "", k[1]); sub(/K$/, "", k[2]); sub(/M$/, "", g[1]); sub(/M$/, "", g[2])
      free = num(m[1]); total = num(m[2])
      if (num(k[1]) != int(free / 1024) || num(k[2]) != int(total / 1024)) bad("K figures")
      if (num(g[1]) != int(free / 1048576) || num(g[2]) != int(total / 1048576)) bad("M figures")
      if (start == "") { start = last = t; base = free; if (t < before || t > after) bad("start time") }
      else if (t != last) bad("closing time is not the last chunk time")
    }
    /^read:[0-9]/ && NF > 1 {
      t = num($3); sub(/^mem:/, "", $7)
      if (t < last || t > after) bad("time")
      if (num($4) != t - last) bad("interval")
      if (num($5) != t - start) bad("interval sum")
      if (num($8) != num($7) - base) bad("memory change")
      last = t
    }'
}
# probe NAME SWITCH... -- PATTERN...
probe() {
  local name=$1 before after n=0 problems= line
  shift
  local args=
  while [ "$1" != "--" ]; do args="$args $1"; shift; done
  shift
  before=$(date +%s)
  boxtool $args >/tmp/probe.out
  after=$(date +%s)
  [ "$(wc -l </tmp/probe.out)" -eq $# ] || problems="$(wc -l </tmp/probe.out) lines for $#; "
  for re in "$@"; do
    n=$((n + 1))
    line=$(sed -n "${n}p" /tmp/probe.out)
    echo "$line" | grep -Eq "$re" || problems="${problems}line $n: $line; "
  done
  problems="$problems$(figures "$before" "$after" </tmp/probe.out)"
  check_eq "$name" "" "$problems"
  [ -z "$problems" ] || sed 's/^/    | /' /tmp/probe.out
}

first=$((size0 < 4194304 ? size0 : 4194304))
probe "-5 reads one 4 MiB chunk of mtdblock0: its $first bytes" -5 -- \
  "$(opening 4194304)" "$(chunk $first $first)" "$closing" '^code:0$'

wait_until 60 "the stick sda is listed" listed sda || exit 1
disk=$(($(cat /sys/block/sda/size) * 512))
say "the stick holds $disk bytes"
probe "-7 reads the stick in 16 MiB chunks to its end" -7 -- \
  "$(opening 16777216)" "$(chunk 16777216 16777216)" "$(chunk $((disk - 16777216)) $disk)" '^read:0$' "$closing"
probe "-7 8388608 reads the stick in 8 MiB chunks" -7 8388608 -- '^len:8388608$' "$(opening 8388608)" \
  "$(chunk 8388608 8388608)" "$(chunk 8388608 16777216)" "$(chunk 8388608 25165824)" "$(chunk 8388608 33554432)" \
  '^read:0$' "$closing"
