#!/bin/bash
# -m and -e over real camera pictures with unusual Exif layouts and over
# pictures that lie (tests/fixtures/camera), with the real jhead and
# ImageMagick convert. What jhead makes of each picture by hand, outside the
# sandbox, is what -m must leave: the same bytes where all three runs exit 0
# with a whole JPEG, nothing where they do not. Neither job may hang, leave a
# thumbnail half made, or touch the pictures.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pictures.sh"
FIXTURES=$(cd "$here/../fixtures/camera" && pwd)
sb_new
JHEAD=$(command -v jhead) || { echo "FAIL - no jhead on PATH"; exit 1; }
# The real tools, noting what descriptors the job handed them.
for tool in jhead convert; do
  real=$JHEAD
  [ "$tool" = convert ] && real=$REAL_CONVERT
  printf '#!/bin/bash\n"${0%%/*}/held" %s "$@"\nexec %q "$@"\n' "$tool" "$real" >"$SB/bin/$tool"
  chmod +x "$SB/bin/$tool"
done
sb_program jpeg_check "$JPEG_CHECK"
mkdir -p "$SB/proc/sys/vm"
: >"$SB/proc/sys/vm/drop_caches"

# Each picture: what -m leaves (thumb: the hand-made thumbnail; none), what
# -e leaves (72: a 72x72 thumbnail; none), and what the picture is. The two
# columns are what jhead and convert by hand give today; they are checked
# against the hand runs so that a picture that stops showing what it is here
# for is noticed.
cases='
exiv2-canon-eos-20d.jpg               thumb 72   Canon EOS 20D: Canon makernote, IFD1 after it
exiv2-canon-eos-d30.jpg               thumb 72   Canon EOS D30: the thumbnail length takes 76 bytes past its EOI
exiv2-bug528.jpg                      thumb 72   Canon EOS 40D: big-endian, entries of absurd counts
exiv2-nikon-d70.jpg                   thumb 72   Nikon D70: a 27 kB preview in the makernote, the thumbnail after it
exiv2-nikon-e950.jpg                  thumb 72   Nikon E950: Nikon makernote
exiv2-olympus-c8080wz.jpg             thumb 72   Olympus C8080WZ: Olympus makernote
exiv2-fujifilm-finepix-s2pro.jpg      thumb 72   Fujifilm S2Pro: big-endian, Fujifilm makernote
exiv2-panasonic-dmc-fz5.jpg           thumb 72   Panasonic DMC-FZ5: Panasonic makernote
exiv2-sony-dsc-w7.jpg                 thumb 72   Sony DSC-W7: Make and Model in IFD1 too
exiv2-sigma-d10.jpg                   thumb 72   Sigma SD10: the thumbnail ahead of the Exif IFD
exiv2-gc.jpg                          thumb 72   DC-4300: the thumbnail ahead of every IFD
exiv2-bug443.jpg                      thumb 72   Kodak DX3600: a 5233-entry subdirectory, a 34 kB thumbnail
exiv2-kodak-dc210.jpg                 none  none Kodak DC210: an uncompressed thumbnail only, big-endian
exiv2-bug855.jpg                      none  none Pentax K-x: no thumbnail, a value pointer out of range
exiftool-Pentax.jpg                   none  none Pentax K10D: 28 bytes of text as the IFD1 thumbnail
libexif-canon_makernote_variant_1.jpg none  none Canon PowerShot S70: the Exif header alone, no image
made.jpg                              thumb 72   made by the generator, no lie in it
loop_ifd0.jpg                         none  none IFD0 names itself as the next IFD
loop_exif.jpg                         thumb 72   the Exif IFD names itself as the next IFD
loop_ifd1.jpg                         thumb 72   IFD1 names itself as the next IFD
loop_exif_ifd0.jpg                    thumb 72   the Exif IFD names IFD0 as the next IFD
entry_far.jpg                         thumb 72   the Model value lies past the end of the file
entry_count.jpg                       thumb 72   the Model count runs past the end of the file
thumb_far.jpg                         none  none the thumbnail lies past the end of the file
thumb_long.jpg                        thumb 72   the thumbnail length runs past the end of the file
thumb_short.jpg                       none  none the thumbnail length cuts it in half
cut_ifd.jpg                           none  none the file ends inside IFD0
cut_thumb.jpg                         none  none the file ends inside the thumbnail
cut_scan.jpg                          thumb 72   the file ends inside the scan
empty.jpg                             none  none no byte at all
soi_only.jpg                          none  none FF D8 and nothing else
not_jpeg.jpg                          none  none a text file named .jpg
'
names=$(printf '%s\n' "$cases" | awk 'NF {print $1}')

# The pictures, in one camera folder as on a card.
PICS=$SB/pics
mkdir -p "$PICS"
cp "$FIXTURES"/*.jpg "$PICS/"
python3 "$FIXTURES/hostile.py" "$FIXTURES/exiv2-nikon-e950.jpg" "$PICS" || fail "hostile.py writes its pictures"
check_eq "the table names every picture" "$(printf '%s\n' $names | LC_ALL=C sort)" "$(ls "$PICS" | LC_ALL=C sort)"

# ---- By hand: the three runs of -m and the two of -e for each picture, in a
# roomy scratch folder of its own outside the sandbox.
HAND=$SB/hand
declare -A hand_m hand_e hand_log
for name in $names; do
  h=$HAND/$name
  mkdir -p "$h/.thumbnail"
  cp "$PICS/$name" "$h/$name"
  t=$h/.thumbnail/$name
  timeout 20 "$JHEAD" -st "$t" "$h/$name" >/dev/null 2>&1; st=$?
  timeout 20 "$JHEAD" -te "$h/$name" "$t" >/dev/null 2>&1; te=$?
  timeout 20 "$JHEAD" -dt "$t" >/dev/null 2>&1; dt=$?
  hand_log[$name]="-st $st, -te $te, -dt $dt; left: $(ls -A "$h/.thumbnail" | xargs)"
  if [ "$st$te$dt" = 000 ] && jpeg_check "$h" >/dev/null; then hand_m[$name]=thumb; else hand_m[$name]=none; fi
  mkdir -p "$h/e/.thumbnail"
  timeout 20 "$JHEAD" -st "$h/e/tmp.jpg" "$h/$name" >/dev/null 2>&1; st=$?
  cv=-
  # -e hands convert only a whole JPEG: what jhead took out is checked first.
  mkdir -p "$h/s/.thumbnail"
  [ -e "$h/e/tmp.jpg" ] && cp "$h/e/tmp.jpg" "$h/s/.thumbnail/"
  if [ -e "$h/e/tmp.jpg" ] && jpeg_check "$h/s" >/dev/null; then
    timeout 20 "$REAL_CONVERT" "$h/e/tmp.jpg" -sample '72x72!' "$h/e/.thumbnail/$name" >/dev/null 2>&1
    cv=$?
  fi
  hand_log[$name]+="; for -e: -st $st, convert $cv"
  if [ "$st:$cv" = 0:0 ] && [ "$(identify -format '%m %wx%h' "$h/e/.thumbnail/$name" 2>/dev/null)" = "JPEG 72x72" ]; then
    hand_e[$name]=72
  else hand_e[$name]=none; fi
done
while read -r name m e what; do
  [ -n "$name" ] || continue
  check_eq "by hand, $name ($what) gives -m: $m, -e: $e [${hand_log[$name]}]" "$m $e" "${hand_m[$name]} ${hand_e[$name]}"
done <<<"$cases"

sums() { (cd "$1" && sha256sum $names); }
pics_sum=$(sums "$PICS")

# Runs a job over a fresh copy of the pictures at /var/$2; fails when it hit
# its bound.
run_job() {
  local switch=$1 dir=$2 rc
  rm -rf "${SB:?}/var/$dir"
  mkdir -p "$SB/var/$dir/DCIM"
  cp -r "$PICS" "$SB/var/$dir/DCIM/100CAM"
  SB_TIMEOUT=${CAMERA_BOUND:-240} sb_run boxtool "$switch" "/var/$dir" >/dev/null 2>&1
  rc=$?
  check "boxtool $switch over every picture ends before its bound (status $rc)" test "$rc" -ne 124 -a "$rc" -ne 137
}

# ---- -m
run_job -m m
T=$SB/var/m/DCIM/100CAM/.thumbnail
check_eq "after -m, jpeg_check finds nothing broken and nothing left over" "" "$(jpeg_check "$SB/var/m")"
check_eq "after -m, the pictures are as they were" "$pics_sum" "$(sums "$SB/var/m/DCIM/100CAM")"
expect_m=$(for name in $names; do [ "${hand_m[$name]}" = thumb ] && echo "$name"; done | LC_ALL=C sort)
check_eq "-m leaves in .thumbnail the thumbnails jhead makes whole by hand, nothing else" \
  "$expect_m" "$(ls -A "$T" | LC_ALL=C sort)"
for name in $expect_m; do
  check "-m's thumbnail of $name is the hand-made one, byte for byte" cmp -s "$HAND/$name/.thumbnail/$name" "$T/$name"
done
before=$(cd "$T" && ls -A | LC_ALL=C sort | xargs -r sha256sum)
SB_TIMEOUT=${CAMERA_BOUND:-240} sb_run boxtool -m /var/m >/dev/null 2>&1
rc=$?
check "a second -m ends before its bound (status $rc)" test "$rc" -ne 124 -a "$rc" -ne 137
check_eq "after a second -m, jpeg_check still finds nothing broken or left over" "" "$(jpeg_check "$SB/var/m")"
check_eq "a second -m keeps the thumbnails as they were" "$before" "$(cd "$T" && ls -A | LC_ALL=C sort | xargs -r sha256sum)"

# ---- -m and -e on a card with little room left
# jhead checks none of its writes: on a full card -st, -te and -dt exit 0
# having written a thumbnail cut at the last free page. convert says so
# (status 1) but leaves what it wrote. A card of 128 KiB holds the Sony
# picture (24 KiB) and a file that leaves FREE KiB; whatever a job leaves
# there must be the thumbnail it makes with room (the hand-made one), or
# nothing. -te needs the most: jhead renames the thumbnail to NAME.t and
# writes the new one beside it (the picture's whole Exif header, its own
# thumbnail too, ahead of the thumbnail), some 52 KiB at once; -e's
# thumbnail takes 8 KiB, its scratch file is off the card.
FULL_PIC=exiv2-sony-dsc-w7.jpg
full_cases='
-m 104  .thumbnail
-m 56   .thumbnail
-m 52   .thumbnail
-m 48   .thumbnail
-m 40   .thumbnail
-m 32   .thumbnail
-m 24   .thumbnail
-m 16   .thumbnail
-m 4    .thumbnail
-e 8    e/.thumbnail
-e 4    e/.thumbnail
-e 0    e/.thumbnail
'
while read -r switch free made; do
  [ -n "$switch" ] || continue
  rm -f "$SB/setup" "$SB/var/full.out"
  cat >"$SB/setup" <<SETUP
mkdir -p /var/full && mount -t tmpfs -o size=128k /dev/sda1 /var/full
cp $(printf %q "$PICS/$FULL_PIC") /var/full/
head -c $(((104 - free) * 1024)) /dev/zero >/var/full/filler
SETUP
  SB_TIMEOUT=${CAMERA_BOUND:-240} sb_run bash -c 'boxtool "$1" /var/full >/dev/null 2>&1; echo "status $?"
    cd /var/full/.thumbnail && ls -A && { cmp -s "$2" "$3" && echo "$3 is the thumbnail made with room"; }
    jpeg_check /var/full' _ "$switch" "$HAND/$FULL_PIC/$made/$FULL_PIC" "$FULL_PIC" </dev/null >"$SB/var/full.out" 2>&1
  out=$(cat "$SB/var/full.out")
  check_match "$switch with $free KiB free leaves the thumbnail made with room or none, nothing broken or left over" \
    "^(status [0-9]+|$FULL_PIC|$FULL_PIC is the thumbnail made with room)\$" "$out"
  if printf '%s\n' "$out" | grep -qx "$FULL_PIC"; then
    check "... and what $switch leaves with $free KiB free is that thumbnail" \
      grep -qx "$FULL_PIC is the thumbnail made with room" <<<"$out"
  fi
done <<<"$full_cases"
rm -f "$SB/setup"

# ---- -e, on a fresh copy
run_job -e e
T=$SB/var/e/DCIM/100CAM/.thumbnail
check_eq "after -e, jpeg_check finds nothing broken and nothing left over" "" "$(jpeg_check "$SB/var/e")"
check_eq "after -e, the pictures are as they were" "$pics_sum" "$(sums "$SB/var/e/DCIM/100CAM")"
expect_e=$(for name in $names; do [ "${hand_e[$name]}" = 72 ] && echo "$name"; done | LC_ALL=C sort)
check_eq "-e leaves in .thumbnail a thumbnail for each picture jhead and convert manage by hand, nothing else" \
  "$expect_e" "$(ls -A "$T" | LC_ALL=C sort)"
check_eq "each of them is a 72x72 JPEG" \
  "$(for name in $expect_e; do echo "$name JPEG 72x72"; done)" \
  "$(for name in $expect_e; do echo "$name $(identify -format '%m %wx%h' "$T/$name" 2>&1)"; done)"

finish
