#!/bin/bash
# -m and -e on a card too full for the thumbnail: jhead writes what fits and
# still exits 0, convert leaves what it wrote. Whatever a run leaves must be
# the thumbnail a roomy card gets, or nothing; once room is made (the card
# remounted larger) the next run makes that thumbnail, byte for byte.
# Prints the table of cases: switch, free KiB, the step that ran out of room,
# the thumbnail after the run, and after room is made.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pictures.sh"
sb_new
pictures_init "$SB/pictures"
sb_program jpeg_check "$JPEG_CHECK"
JHEAD=$(command -v jhead) || { echo "FAIL - no jhead on PATH"; exit 1; }

# jhead and convert log each run: option, exit status, size of what it wrote.
# (What stands in the sandbox's bin may be a link to the machine's own tool.)
rm -f "$SB/bin/jhead" "$SB/bin/convert"
cat >"$SB/bin/jhead" <<EOF2
#!/bin/bash
"\${0%/*}/held" jhead "\$@"
$(printf %q "$JHEAD") "\$@" >/dev/null 2>&1
rc=\$?
case \$1 in -te) t=\$3 ;; *) t=\$2 ;; esac
echo "\$1 \$rc \$(stat -c %s "\$t" 2>/dev/null || echo none)" >>"\$STEPS"
exit \$rc
EOF2
cat >"$SB/bin/convert" <<EOF2
#!/bin/bash
"\${0%/*}/held" convert "\$@"
$(printf %q "$REAL_CONVERT") "\$@" 2>/dev/null
rc=\$?
echo "convert \$rc \$(stat -c %s "\${!#}" 2>/dev/null || echo none)" >>"\$STEPS"
exit \$rc
EOF2
chmod +x "$SB/bin/jhead" "$SB/bin/convert"
# A camera's picture whose thumbnail takes a few pages: -te needs room for
# the thumbnail and for the picture's whole Exif header beside jhead's copy.
mkdir -p "$SB/var/pic"
cp "$(dirname "$0")/../fixtures/camera/exiv2-sony-dsc-w7.jpg" "$SB/var/pic/IMG_1.jpg"

# Runs inside the sandbox: the roomy reference, the full card, room made.
cat >"$SB/var/case" <<'EOF2'
switch=$1 free=$2
thumb=.thumbnail/IMG_1.jpg
rm -rf /var/roomy /var/full /var/roomy.steps /var/full.steps
mkdir -p /var/roomy /var/full
cp /var/pic/IMG_1.jpg /var/roomy/
STEPS=/var/roomy.steps boxtool "$switch" /var/roomy
mount -t tmpfs -o size=512k boxcard /var/full
cp /var/pic/IMG_1.jpg /var/full/
avail=$(df -k /var/full | awk 'NR == 2 { print $4 }')
head -c $(((avail - free) * 1024)) /dev/zero >/var/full/filler 2>/dev/null
export STEPS=/var/full.steps
boxtool "$switch" /var/full
# The first step that wrote other than it does with room.
failed=none
while read -r full && read -r roomy <&3; do
  [ "$full" = "$roomy" ] || { failed=${full%% *}; break; }
done </var/full.steps 3</var/roomy.steps
judge() {
  if [ ! -e "/var/full/$thumb" ]; then echo absent
  elif cmp -s "/var/full/$thumb" "/var/roomy/$thumb"; then echo roomy
  else echo different; fi
}
after=$(judge)
broken=$(jpeg_check /var/full | xargs)
# Only the size given: mount(8) would add the options the kernel lists, and an
# unprivileged sandbox lists its owner by an id it does not map.
mount --options-mode ignore -o remount,size=1m /var/full
boxtool "$switch" /var/full
echo "row $switch $free $failed $after $(judge) ${broken:-whole}"
jpeg_check /var/full | sed 's/^/afterwards /'
EOF2

rows=
seen=
for c in "-m 0" "-m 4" "-m 8" "-m 12" "-m 16" "-m 20" "-m 24" "-m 28" "-m 32" "-m 36" "-m 40" "-m 44" "-m 48" \
         "-m 52" "-m 56" "-m 60" "-m 64" "-m 72" "-e 0" "-e 4" "-e 8" "-e 12"; do
  set -- $c
  out=$(SB_TIMEOUT=120 sb_run bash /var/case "$1" "$2" 2>&1 </dev/null)
  row=$(grep '^row ' <<<"$out")
  [ -n "$row" ] || { fail "$1 with $2 KiB free: the case did not run"; printf '%s\n' "$out" | tail -5; continue; }
  read -r _ switch free short after later broken <<<"$row"
  rows+="$switch $free $short $after $later"$'\n'
  seen+=" $switch:$short"
  check "$switch, $free KiB free ($short runs out of room): the thumbnail is the roomy one or absent" \
    test "$after" = roomy -o "$after" = absent
  check "$switch, $free KiB free: no broken thumbnail, no part file left" test "$broken" = whole
  check_eq "$switch, $free KiB free: once room is made, the roomy thumbnail, nothing else" "roomy:" \
    "$later:$(grep '^afterwards' <<<"$out")"
done

for want in -m:-st -m:-te -m:-dt -e:convert; do
  check "a case where $want is the step that runs out of room" grep -qw -- "$want" <<<"$seen"
done
echo "switch free(KiB) step-out-of-room after-the-run after-room-is-made"
printf '%s' "$rows" | awk '!seen[$1 " " $3 " " $4]++'
finish
