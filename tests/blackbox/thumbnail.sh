#!/bin/bash
# -m and -e with the real jhead and ImageMagick convert: which pictures get
# which thumbnails, what a thumbnail holds, orphans, and the cache drop.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pictures.sh"
sb_new

# The walk needs these three options of the jhead it finds; a jhead without
# them would leave every picture without a thumbnail, silently.
JHEAD=$(command -v jhead) || { echo "FAIL - no jhead on PATH"; exit 1; }
for opt in -st -te -dt; do
  check "jhead on PATH ($JHEAD) offers $opt" bash -c "jhead -h 2>&1 | grep -qE '^ *$opt\\b'"
done
# The real ImageMagick convert, not a stand-in earlier on this machine's PATH.
ln -s "$REAL_CONVERT" "$SB/bin/convert"
check "convert in the sandbox is ImageMagick's" bash -c "'$SB/bin/convert' -version | grep -q ImageMagick"
# jhead and convert record their calls, and in log/cwd the folder they were
# started in, then do their work. The picture jhead is handed as its
# descriptor 3 is recorded as fd3=PATH, the file that descriptor stands for.
cat >"$SB/bin/record-fd3" <<'FD3_END'
#!/bin/bash
# record-fd3 NAME ARGS...: record-as, with /proc/self/fd/3 told as the file.
name=$1
shift
args=()
for a; do
  [ "$a" = /proc/self/fd/3 ] && a="fd3=$(readlink /proc/self/fd/3 2>/dev/null || echo none)"
  args+=("$a")
done
exec "${0%/*}/record-as" "$name" "${args[@]}"
FD3_END
chmod +x "$SB/bin/record-fd3"
for tool in jhead convert; do
  real=$JHEAD
  [ "$tool" = convert ] && real=$REAL_CONVERT
  rm -f "$SB/bin/$tool"
  printf '#!/bin/bash\n"${0%%/*}/record-fd3" %s "$@"\necho "%s $PWD" >>"$SANDBOX_LOG/cwd"\nexec %q "$@"\n' \
    "$tool" "$tool" "$real" >"$SB/bin/$tool"
  chmod +x "$SB/bin/$tool"
done
pictures_init "$SB/pictures"
mkdir -p "$SB/proc/sys/vm"
: >"$SB/proc/sys/vm/drop_caches"

# ---- -m over a small tree
M=$SB/var/m
picture land "$M/DCIM/100CAM/IMG_1.jpg" 2011:01:01-10:00:01
picture land "$M/DCIM/100CAM/IMG_2.JPEG" 2011:01:01-10:00:02
picture port "$M/DCIM/100CAM/deeper/Portrait.Jpg" 2011:01:01-10:00:03
picture bare "$M/DCIM/100CAM/bare.jpg"
echo notes >"$M/DCIM/100CAM/notes.txt"
picture land "$M/holiday.jpg/in.jpg"  # a folder named like a picture
for hidden in .hidden Recycled "System Volume Information" '$RECYCLE.BIN' DCIM/.thumbnail/sub; do
  picture land "$M/$hidden/skipped.jpg"
done
picture land "$M/.x.jpg"
picture pdf "$M/docs/report.pdf"
picture pdf "$M/docs/Scan.Pdf"
mkdir -p "$M/docs/.thumbnail"
picture land "$M/docs/.thumbnail/report.JPG" 2000:01:01-00:00:00  # a PDF's thumbnail from an earlier run
picture land "$M/docs/.thumbnail/Scan.JPG" 2000:01:01-00:00:00
picture land "$M/docs/.thumbnail/gone.JPG"                          # its PDF is gone
mkdir -p "$M/DCIM/100CAM/.thumbnail"
echo old >"$M/DCIM/100CAM/.thumbnail/IMG_2.JPEG"                    # present: never renewed
picture land "$M/DCIM/100CAM/.thumbnail/deleted.jpg"                # its picture is gone
echo png >"$M/DCIM/100CAM/.thumbnail/other.png"
echo db >"$M/DCIM/100CAM/.thumbnail/Thumbs.db"
picture land "$M/DCIM/100CAM/.thumbnail/sub/kept.jpg"               # not in a thumbnail folder
before=$(cd "$SB/var" && find . | LC_ALL=C sort)

out=$(sb_run boxtool -m /var/m 2>/dev/null)  # jhead's complaints go to standard error
check_eq "-m prints nothing" "" "$out"

for pair in ".thumbnail/IMG_1.jpg 2011:01:01 10:00:01 160x120" "deeper/.thumbnail/Portrait.Jpg 2011:01:01 10:00:03 120x160"; do
  set -- $pair
  f=$M/DCIM/100CAM/$1
  check_eq "$1 is a JPEG of the embedded thumbnail's size" "JPEG $4" "$(identify -format '%m %wx%h' "$f" 2>&1)"
  check_eq "$1 carries the picture's Exif header" "$2 $3" "$(exif_date "$f")"
  check "$1 carries no embedded thumbnail of its own" bash -c ". '$here/pictures.sh'; test -f '$f' && ! has_embedded_thumbnail '$f'"
done
T=$M/DCIM/100CAM/.thumbnail
check_eq "a present thumbnail is never renewed" "old" "$(cat "$T/IMG_2.JPEG")"
check "a picture without an embedded thumbnail gets none" test ! -e "$T/bare.jpg"
check "a folder named like a picture is walked" test -f "$M/holiday.jpg/.thumbnail/in.jpg"
check "the orphan thumbnail is removed" test ! -e "$T/deleted.jpg"
check "the orphan PDF thumbnail is removed" test ! -e "$M/docs/.thumbnail/gone.JPG"
check "report.pdf keeps report.JPG on a file system that tells case apart" test -f "$M/docs/.thumbnail/report.JPG"
check "Scan.Pdf keeps Scan.JPG" test -f "$M/docs/.thumbnail/Scan.JPG"
check_eq "files that are no JPEG thumbnail stay" "Thumbs.db other.png" "$(cd "$T" && ls other.png Thumbs.db | LC_ALL=C sort | xargs)"
check "a JPEG in a folder inside .thumbnail stays" test -f "$T/sub/kept.jpg"
after=$(cd "$SB/var" && find . | LC_ALL=C sort)
check_eq "nothing else appeared or went" \
  "$(printf '%s\n' "$before" ./m/DCIM/100CAM/.thumbnail/IMG_1.jpg ./m/DCIM/100CAM/deeper/.thumbnail \
       ./m/DCIM/100CAM/deeper/.thumbnail/Portrait.Jpg ./m/holiday.jpg/.thumbnail ./m/holiday.jpg/.thumbnail/in.jpg \
     | grep -vxF -e ./m/DCIM/100CAM/.thumbnail/deleted.jpg -e ./m/docs/.thumbnail/gone.JPG | LC_ALL=C sort)" "$after"
# Three runs for each source lacking its thumbnail: IMG_1, Portrait, bare,
# in.jpg. Nothing else ran.
check_eq "jhead runs: three per source lacking its thumbnail" "12" "$(grep -c '^jhead -[std][tet] ' "$SB/log/calls")"
check_match "only jhead ran" '^jhead ' "$(sb_calls)"
check_eq "the page cache was dropped" "1" "$(cat "$SB/proc/sys/vm/drop_caches")"

: >"$SB/log/calls"
before=$(cd "$SB/var" && find . -printf '%p %s %T@\n' | LC_ALL=C sort)
sb_run boxtool -m /var/m
check_eq "a second -m changes nothing" "$before" "$(cd "$SB/var" && find . -printf '%p %s %T@\n' | LC_ALL=C sort)"
check_eq "a second -m runs jhead only for the picture still lacking one" "3" "$(grep -c '^jhead ' "$SB/log/calls")"

# The cache drop runs once, after the walks (seen from the kernel's side).
if [ -z "$BOX_EMU" ] && command -v strace >/dev/null; then
  sb_run strace -f -qq -e trace=openat,execve -o /var/trace boxtool -m /var/m
  check_eq "the cache-drop command runs once" "1" "$(grep -c 'openat(.*"/proc/sys/vm/drop_caches", O_WRONLY' "$SB/var/trace")"
  check "... after the last jhead" bash -c "tail -n +\$(grep -n 'jhead' '$SB/var/trace' | tail -1 | cut -d: -f1) '$SB/var/trace' | grep -q drop_caches"
  rm -f "$SB/var/trace"
fi
: >"$SB/proc/sys/vm/drop_caches"
: >"$SB/log/calls"
sb_run boxtool -m
check_eq "-m without a folder runs nothing but drops the cache" ":1" "$(sb_calls):$(cat "$SB/proc/sys/vm/drop_caches")"

# ---- PDFs: the runs through a jhead that makes a thumbnail of anything
rm -rf "$SB/var/p"
picture pdf "$SB/var/p/report.final.pdf"
picture pdf "$SB/var/p/Scan.Pdf"
picture pdf "$SB/var/p/LOUD.PDF"
# A small whole JPEG stands for what such a jhead takes out of a PDF.
"$REAL_CONVERT" -size 8x8 xc:gray "$SB/var/any.jpg"
cat >"$SB/bin/jhead" <<STUB
#!/bin/bash
"\${0%/*}/record-fd3" jhead "\$@"
echo "jhead \$PWD" >>"\$SANDBOX_LOG/cwd"
[ "\$1" = -st ] && cp /var/any.jpg "\$2"
exit 0
STUB
: >"$SB/log/calls"
: >"$SB/log/cwd"
sb_run boxtool -m /var/p
# Each is made under the walk's part name (.part and its process id), then
# renamed into place.
# jhead runs in the .thumbnail folder and is handed the PDF as its
# descriptor 3.
check_eq "each PDF gets B.JPG from three jhead runs" \
  "$(for b in LOUD.PDF Scan.Pdf report.final.pdf; do
       src=fd3=/var/p/$b t=.partPID.jpg
       printf 'jhead -st %s %s\njhead -te %s %s\njhead -dt %s\n' "$t" "$src" "$src" "$t" "$t"
     done)" "$(grep -A2 -e '-st' "$SB/log/calls" | sed 's/\.part[0-9]*\.jpg/.partPID.jpg/g' | paste - - - |
                LC_ALL=C sort | tr '\t' '\n')"
check_eq "... each run started in the .thumbnail folder" "9 jhead /var/p/.thumbnail" "$(sort "$SB/log/cwd" | uniq -c | xargs)"
check_eq "the thumbnails of the PDFs" "LOUD.JPG Scan.JPG report.final.JPG" "$(ls "$SB/var/p/.thumbnail" | LC_ALL=C sort | xargs)"
: >"$SB/log/calls"
sb_run boxtool -m /var/p
check_eq "the next -m neither deletes nor remakes them" "LOUD.JPG Scan.JPG report.final.JPG:" \
  "$(ls "$SB/var/p/.thumbnail" | LC_ALL=C sort | xargs):$(sb_calls)"
rm -f "$SB/bin/jhead"
printf '#!/bin/bash\n"${0%%/*}/record-fd3" jhead "$@"\nexec %q "$@"\n' "$JHEAD" >"$SB/bin/jhead"
chmod +x "$SB/bin/jhead"

# ---- -e: 72 x 72 thumbnails through the scratch file
E=$SB/var/e
picture land "$E/IMG_1.JPG"
picture port "$E/portrait.jpg"
for i in 1 2 3 4; do
  picture bare "$E/bare$i.jpg"
  picture land "$E/with$i.jpg"
done
picture land "$E/done.jpg"
mkdir -p "$E/.thumbnail"
echo kept >"$E/.thumbnail/done.jpg"
picture pdf "$E/report.pdf"
picture land "$E/.hidden/a.jpg"
picture land "$E/Recycled/a.jpg"
mkdir -p "$E/none" && echo x >"$E/none/notes.txt"
# A scratch file left by an earlier scan.
picture port "$SB/var/tmp/tmp.jpg"
: >"$SB/log/calls"
: >"$SB/log/cwd"
out=$(sb_run boxtool -e /var/e 2>/dev/null)
check_eq "-e prints nothing" "" "$out"
for f in IMG_1.JPG portrait.jpg with1.jpg with4.jpg; do
  check_eq "-e makes .thumbnail/$f of 72x72" "JPEG 72x72" "$(identify -format '%m %wx%h' "$E/.thumbnail/$f" 2>&1)"
done
check_eq "pictures without an embedded thumbnail never get another's" "" "$(ls "$E/.thumbnail" | grep bare)"
check_eq "a present thumbnail stays" "kept" "$(cat "$E/.thumbnail/done.jpg")"
check_eq "one extraction for every picture, present thumbnail or not" "11" "$(grep -c '^jhead -st /var/tmp/tmp.jpg ' "$SB/log/calls")"
check_eq "... each from the picture itself, handed as descriptor 3" \
  "$(printf 'fd3=/var/e/%s\n' IMG_1.JPG bare1.jpg bare2.jpg bare3.jpg bare4.jpg done.jpg portrait.jpg with1.jpg with2.jpg \
       with3.jpg with4.jpg)" \
  "$(sed -n 's|^jhead -st /var/tmp/tmp.jpg ||p' "$SB/log/calls" | LC_ALL=C sort)"
# convert writes the part name in the .thumbnail folder it was started in.
check_eq "one convert for every thumbnail made" "6:6" \
  "$(grep -c '^convert /var/tmp/tmp.jpg -sample 72x72\\! \.part[0-9]*\.jpg$' "$SB/log/calls"):$(grep -c '^convert /var/e/.thumbnail$' "$SB/log/cwd")"
check_eq "PDFs, hidden and skipped folders and folders without pictures get nothing" \
  ":::" "$(ls "$E/.thumbnail" | grep -v jpg -i):$(ls -a "$E/.hidden" | grep thumb):$(ls -a "$E/Recycled" | grep thumb):$(ls -a "$E/none" | grep thumb)"
sb_run boxtool -e
check "-e without a folder does nothing" true

finish
