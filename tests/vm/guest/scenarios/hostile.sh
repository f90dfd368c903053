# A stick from anyone's hands, walked by -m and -e as root while the box's
# loops and webs run (started by the init script): an ext4 stick (tests/vm/media-hostile)
# with links to /, /proc, /sys, /var/run and to the card's camera folder, a
# lattice of links 20 levels deep (2^20 paths to its last folder),
# .thumbnail folders that are links (to a folder of photos beside them, to
# the camera folder below, to an album of the box's own), a picture with
# 192 MiB of header before its image data, and pictures whose Exif thumbnail
# is an SVG or a GIF. While each walk runs, the renamer exchanges the folders
# of the stick's SWAP/ (photos, a thumbnail whose photo is gone) with links to
# the guest's album, the card's camera folder and /, and moves them about.
# Nothing off the stick changes (the guest's own files, the card), no photo on
# it changes, -m ends in good time, the loops still run. The lowest
# MemAvailable while -m runs is printed as a figure.
# media: stick=hostile card
# needs: -3 -f -c -j -m -e
# limit: 360

work=/tmp/hostile
mkdir -p "$work/bin"

load_modules ext4
wait_until 60 "the partitions sda1 and sdb1 are listed" sh -c 'grep -q " sda1$" /proc/partitions && grep -q " sdb1$" /proc/partitions' || exit 1
# The stick and the card reader come up in either order, so each medium is
# told by its label and mounted, as the box does, after its partition's name.
stick_part=$(findfs LABEL=BOXHOSTILE)
card_part=$(findfs LABEL=BOXTEST)
check "the stick and the card are told apart by their labels ($stick_part, $card_part)" \
  test -n "$stick_part" -a -n "$card_part" || exit 1
stick=/var/tmp/usb/${stick_part#/dev/}
card=/var/tmp/usb/${card_part#/dev/}
heavy=$stick/DCIM/101HOST/HEAVY.JPG
mkdir -p "$stick" "$card"
mount -t ext4 "$stick_part" "$stick" || { fail "mount the ext4 stick $stick_part"; exit 1; }
mount -t vfat "$card_part" "$card" || { fail "mount the card $card_part"; exit 1; }
say "HEAVY.JPG: $(stat -c %s "$heavy") bytes, $(($(stat -c '%b * %B' "$heavy") / 1024)) KiB on the stick"
# A link to the card's camera folder, which takes the card's name.
ln -s "$card/DCIM" "$stick/to-card"

# Pictures off the stick that a walk gone astray would give thumbnails, and a
# thumbnail there whose picture is gone, which it would remove. The stick's
# OFF/.thumbnail is a link to the album.
mkdir -p /var/www/album/.thumbnail /tmp/album
cp "$stick/DCIM/100CANON/IMG_0001.JPG" /var/www/album/IMG_WEB1.JPG
cp "$stick/DCIM/100CANON/.thumbnail/GONE.JPG" /var/www/album/.thumbnail/OLD.JPG
cp "$stick/DCIM/100CANON/IMG_0002.JPG" /tmp/album/IMG_TMP1.JPG

# The renamer's ground: photos in folders two deep, one of them with the
# thumbnail of a photo that is gone (which -m removes, and which a walk led
# off the stick would look for there).
for f in A A/B C; do
  mkdir -p "$stick/SWAP/$f/.thumbnail"
  cp "$stick/DCIM/100CANON/IMG_0001.JPG" "$stick/SWAP/$f/IMG_S001.JPG"
  cp "$stick/DCIM/100CANON/IMG_0002.JPG" "$stick/SWAP/$f/IMG_S002.JPG"
done
cp "$stick/DCIM/100CANON/.thumbnail/GONE.JPG" "$stick/SWAP/A/.thumbnail/OLD.JPG"

# jhead notes each run, then becomes the real one. The guest has no
# ImageMagick, so no delegate of it (rsvg-convert for an SVG) can start:
# convert's stand-in notes the first bytes of the file it was given, then
# writes what convert makes of any picture it can read, a 72 x 72 JPEG.
cat >"$work/bin/jhead" <<'WRAP'
#!/bin/sh
# The picture handed as descriptor 3 is noted as the file it stands for.
case " $* " in
*" /proc/self/fd/3 "*) echo "$* 3<$(readlink /proc/self/fd/3)" ;;
*) echo "$*" ;;
esac >>/tmp/hostile/jhead.log
exec /usr/bin/jhead "$@"
WRAP
cat >"$work/bin/convert" <<'WRAP'
#!/bin/sh
echo "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n') $*" >>/tmp/hostile/convert.log
eval "dest=\${$#}"
cat /vm/data/hostile.small.jpg >"$dest"
WRAP
chmod +x "$work/bin/jhead" "$work/bin/convert"
: >"$work/jhead.log"
: >"$work/convert.log"

ip link set lo up
/etc/init.d/S50boxtool start
loops=
for s in -3 -f -c -j; do
  check_eq "the init script started one boxtool $s" 1 "$(loop_pid "$s" | wc -l)"
  loops="$loops $(loop_pid "$s")"
done
wait_until 10 "webs writes its pid file" test -s /var/run/webs.pid || exit 1
webs=$(cat /var/run/webs.pid)
# Each pass of -3 drops the page cache once for each mounted partition.
d=$(drops)
wait_until 30 "the -3 loop test-reads both partitions in two passes" drops_reach $((d + 4))
check "the stick and the card stay mounted" sh -c "grep -q ' $stick ext4 ' /proc/mounts && grep -q ' $card vfat ' /proc/mounts"

# What the walks must leave as it is. The guest's own files: every entry of
# its root and /tmp, less the media's mount root and what the loops (the
# mounting flag, -j's ps listing, usbmount's log), webs, -e's scratch file and
# this scenario write. Their names, kinds, sizes, modes, times (not of
# folders, whose times those writes move) and contents.
guest_files() {
  local root prune='-path /proc -o -path /sys -o -path /dev -o -path /var/tmp/usb -o -path /var/tmp/mounting
    -o -path /var/ps -o -path /var/log/usbmount.calls -o -path /var/run/webs.pid -o -path /var/tmp/tmp.jpg
    -o -path /tmp/hostile -o -path /tmp/results'
  for root in / /tmp; do
    find "$root" -xdev \( $prune \) -prune -o ! -type d -exec stat -c '%N %F %s %a %Y' {} +
    find "$root" -xdev \( $prune \) -prune -o -type d -exec stat -c '%n %F %a' {} +
    find "$root" -xdev \( $prune \) -prune -o -type f -exec md5sum {} +
  done | sort
}
# The card likewise, whole.
card_files() {
  {
    find "$card" ! -type d -exec stat -c '%N %F %s %a %Y' {} +
    find "$card" -type d -exec stat -c '%n %F %a' {} +
    find "$card" -type f -exec md5sum {} +
  } | sort
}
# The stick's pictures and PDFs (not its thumbnails) and its links. HEAVY.JPG
# is 192 MiB to read, mostly holes, too long to read on this machine twice a
# walk: its inode, size and times, and its first and last 64 KiB.
stick_pictures() {
  local size
  size=$(stat -c %s "$heavy")
  {
    find "$stick" -type f ! -path '*/.thumbnail/*' \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.pdf' \) \
      ! -path "$heavy" -exec md5sum {} +
    stat -c '%n %i %s %Y %Z' "$heavy"
    echo "head $(dd if="$heavy" bs=65536 count=1 2>/dev/null | md5sum)"
    echo "tail $(dd if="$heavy" bs=65536 skip=$((size / 65536 - 1)) 2>/dev/null | md5sum)"
    find "$stick" -type l -exec stat -c %N {} +
  } | sort
}
# Every thumbnail on the stick (the walk of find follows no link), but for
# SWAP/: a folder the renamer has moved away while the walk passes may wait
# for the next walk.
stick_thumbnails() { (cd "$stick" && find . -path ./SWAP -prune -o -path '*/.thumbnail/*' -print | sort); }
guest_files >"$work/guest.before"
card_files >"$work/card.before"
stick_pictures >"$work/pictures.before"
say "watched: $(wc -l <"$work/guest.before") lines of the guest's files, $(wc -l <"$work/card.before") of the card's, $(grep -c '/' "$work/pictures.before") of the stick's pictures and links"

# unchanged WHAT FILE LISTER: the lister's lines now are those of FILE.before.
unchanged() {
  "$3" >"$work/$2.now"
  if cmp -s "$work/$2.before" "$work/$2.now"; then pass "$1"; else
    fail "$1"
    diff "$work/$2.before" "$work/$2.now" | sed -n '3,40s/^/    /p'
  fi
}

# The lowest MemAvailable (kB) until $work/stop appears, in $work/low, every
# tenth of a second; read with the shell's own read, to cost the walk little.
lowest_available() {
  local low= key value rest
  until [ -e "$work/stop" ]; do
    while read -r key value rest; do
      [ "$key" = MemAvailable: ] && break
    done </proc/meminfo
    if [ -z "$low" ] || [ "$value" -lt "$low" ]; then
      low=$value
      echo "$low" >"$work/low"
    fi
    sleep 0.1
  done
}
available() { awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo; }

# walk_bounded WHAT SECONDS SWITCH: boxtool SWITCH over the stick with the
# recording jhead and convert, which must end within SECONDS; a walk that
# goes on is ended. The renamer runs from before it starts until it ends,
# and must leave SWAP/ as it found it.
walk_bounded() {
  local pid renamer
  renamer -p 1000 "$stick/SWAP" /var/www/album "$card/DCIM" / 2>"$work/renamer$3" &
  renamer=$!
  PATH=$work/bin:$PATH boxtool "$3" "$stick" >"$work/out$3" 2>&1 &
  pid=$!
  wait_until "$2" "$1" ended "$pid" || kill "$pid"
  wait "$pid"
  kill -TERM "$renamer"
  check "$3: the renamer put SWAP/ back as it found it ($(cat "$work/renamer$3"))" wait "$renamer"
  check "$3: the renamer exchanged folders with links while the walk ran" \
    grep -Eq ' [1-9][0-9]* exchanges' "$work/renamer$3"
  # jhead names the file on the line after; a part file that jhead -st made
  # none of (the picture has no Exif thumbnail) is missing for -te and -dt
  # by design.
  check_eq "$3: no jhead run reported a missing picture" "" \
    "$(awk '/No such file/ { n = ""; getline n; if (n !~ /\.part[0-9]+\.jpg/) print $0 " " n }' "$work/out$3")"
}

before=$(available)
rm -f "$work/stop"
lowest_available &
sampler=$!
walk_bounded "-m over the hostile stick ends" 120 -m
touch "$work/stop"
wait "$sampler"
echo "hostile: lowest MemAvailable while -m ran: $(cat "$work/low") kB (before it $before kB, MemTotal $(awk '$1 == "MemTotal:" { print $2 }' /proc/meminfo) kB; $(wc -l <"$work/jhead.log") jhead runs)"

check_eq "-m: thumbnails for the photos of 100CANON, B and the lattice's last folder and MADE.JPG; GONE.JPG removed" \
"./B/.thumbnail/IMG_B001.JPG
./B/.thumbnail/IMG_B002.JPG
./DCIM/100CANON/.thumbnail/IMG_0001.JPG
./DCIM/100CANON/.thumbnail/IMG_0002.JPG
./DCIM/101HOST/.thumbnail/MADE.JPG
./lattice/L20/.thumbnail/IMG_DEEP.JPG" "$(stick_thumbnails)"
# The orphan planted in SWAP/A is the walk's to remove only while the
# renamer leaves that folder in place; where it is left, it is that planted
# file (no Exif header), not one that -m made.
rm -f "$stick/SWAP/A/.thumbnail/OLD.JPG"
jpeg_check -x "$stick" >"$work/jpeg.out" 2>&1
check "-m: each is a whole JPEG with the photo's Exif header, no part file left$(sed 's/^/; /' "$work/jpeg.out" | tr -d '\n')" \
  test ! -s "$work/jpeg.out"
check "-m: the header-heavy picture got no thumbnail" test ! -e "$stick/DCIM/101HOST/.thumbnail/HEAVY.JPG"
check_eq "-m: jhead never started for the header-heavy picture" "" "$(grep HEAVY "$work/jhead.log")"
unchanged "-m: the guest's own files are as they were" guest guest_files
unchanged "-m: the card is as it was" card card_files
unchanged "-m: no picture on the stick changed, its links lead where they did" pictures stick_pictures

# -e makes what has no thumbnail yet: IMG_0001.JPG's, taken away here, and
# none for the pictures whose thumbnail is no JPEG.
rm -f "$stick/DCIM/100CANON/.thumbnail/IMG_0001.JPG"
: >"$work/jhead.log"
walk_bounded "-e over the hostile stick ends" 120 -e
say "convert's calls (first bytes of its input, arguments):"
sed 's/^/    /' "$work/convert.log"
check "-e: IMG_0001.JPG's thumbnail is made again" test -s "$stick/DCIM/100CANON/.thumbnail/IMG_0001.JPG"
check_eq "-e: convert ran only on JPEGs (FF D8)" "ffd8" "$(cut -c1-4 "$work/convert.log" | sort -u | xargs)"
check "-e: convert never ran on the SVG or the GIF thumbnail" sh -c "! grep -Eq '^(3c3f|3c73|4749)' $work/convert.log"
check "-e: SVGTHUMB.JPG and GIFTHUMB.JPG got no thumbnail" \
  test ! -e "$stick/DCIM/101HOST/.thumbnail/SVGTHUMB.JPG" -a ! -e "$stick/DCIM/101HOST/.thumbnail/GIFTHUMB.JPG"
check "-e: the header-heavy picture got no thumbnail" test ! -e "$stick/DCIM/101HOST/.thumbnail/HEAVY.JPG"
check_eq "-e: jhead never started for the header-heavy picture" "" "$(grep HEAVY "$work/jhead.log")"
jpeg_check "$stick" >"$work/jpeg.out" 2>&1
check "-e: every thumbnail is a whole JPEG, no part file left$(sed 's/^/; /' "$work/jpeg.out" | tr -d '\n')" \
  test ! -s "$work/jpeg.out"
unchanged "-e: the guest's own files are as they were" guest guest_files
unchanged "-e: the card is as it was" card card_files
unchanged "-e: no picture on the stick changed, its links lead where they did" pictures stick_pictures

for p in $loops; do
  check "the loop $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")still runs" is_running "$p"
done
check_eq "webs was left alone" "$webs" "$(cat /var/run/webs.pid)"
