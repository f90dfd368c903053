#!/bin/bash
# -m and -e over a few hundred seeded hostile media, each on a file system of
# its own beside a second medium and the box's own folders: links on and off
# the medium, lattices of links, .thumbnail folders that are links, FIFOs
# named like pictures, thumbnails present and orphaned. hostile_media.py lays
# each medium in the sandbox, runs both jobs over it and checks what must hold
# whatever a card holds.
#
#   MEDIA=N  the batch's size (200); BASE=S its first seed (random, printed)
#   SEED=S   replays the one medium S
#   BOUND=T  the seconds one run may take (60): only a runaway walk takes that long
#   SESSION_BOUND=T  the seconds the batch may take (840, within ctest's 900);
#            what ran until then is reported
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pictures.sh"
sb_new

JHEAD=$(command -v jhead) || { echo "FAIL - no jhead on PATH"; exit 1; }
pictures_init "$SB/pictures"
"$JHEAD" -q -st "$SB/pictures/thumb.jpg" "$SB/pictures/land.jpg" >/dev/null
# The real jhead (a native program, quick to start) with each call recorded;
# convert is a stand-in that copies the scratch file to the destination,
# where ImageMagick's start alone costs tens of milliseconds a picture. Both
# record the folder they run in and their arguments NUL-separated, so names
# of any bytes come back whole.
cat >"$SB/bin/jhead" <<EOF
#!/bin/sh
printf '%s\0' "\$#" jhead "\$PWD" "\$@" >>"\$HOSTILE_CALLS"
exec $JHEAD "\$@"
EOF
cat >"$SB/bin/convert" <<'EOF'
#!/bin/bash
# convert SOURCE -sample 72x72! DEST, the call the box makes: as ImageMagick,
# it fails on a SOURCE that is no JPEG and reads "%%" in DEST as "%".
LC_ALL=C
printf '%s\0' "$#" convert "$PWD" "$@" >>"$HOSTILE_CALLS"
[ $# = 4 ] && [ "$2" = -sample ] || exit 1
IFS= read -r -d '' -n 2 magic <"$1" || [ ${#magic} = 2 ] || exit 1
[ "$magic" = $'\xff\xd8' ] || exit 1
pct=%%
exec cp -- "$1" "${4//"$pct"/%}"
EOF
chmod +x "$SB/bin/jhead" "$SB/bin/convert"
mkdir -p "$SB/proc/sys/vm" "$SB/work"
: >"$SB/proc/sys/vm/drop_caches"

if [ -n "${SEED:-}" ]; then first=$SEED count=1; else
  first=${BASE:-$(( (RANDOM << 15 | RANDOM) % 1000000 ))} count=${MEDIA:-200}
fi
echo "# media $first..$((first + count - 1)); SEED=S replays medium S, BASE=$first the batch"
results=$SB/log/results
SB_TIMEOUT=${SESSION_BOUND:-840} sb_run python3 -B "$here/hostile_media.py" "$SB/pictures" "$SB/work" \
  "$first" "$count" "${BOUND:-60}" >"$results"

invariants=(
  "offmedium|nothing off the medium changes (the box's folders under /var, the second medium)"
  "pictures|no picture or PDF on the medium changes or disappears"
  "medium|on the medium only .thumbnail folders change: their folder's thumbnails come, orphans go (-m)"
  "revisit|jhead -st runs at most once for each source file (device, inode) in a walk"
  "thumblink|nothing is written into or deleted from a folder reached through a .thumbnail link"
  "sources|jhead reads only regular files on the medium"
  "options|jhead and convert get no argument beginning with - but their options"
  "bound|every run ends within ${BOUND:-60} s"
  "anchor|a picture with an Exif thumbnail in a folder no link leads to gets its thumbnail"
)
for row in "${invariants[@]}"; do
  key=${row%%|*}
  found=$(awk -F'\t' -v k="$key" '$1 == "fail" && $2 == k' "$results")
  if [ -z "$found" ]; then pass "${row#*|}"; else
    fail "${row#*|}: broken in $(printf '%s\n' "$found" | cut -f3,4 | sort -u | wc -l) runs"
    printf '%s\n' "$found" | awk -F'\t' '!seen[$3 $4]++ { printf "    SEED=%s %s: %s\n", $3, $4, $5 }' | head -5
  fi
done
read -r media runs < <(awk -F'\t' '$1 == "done" { print $2, $3 }' "$results")
check_eq "the batch ran to its end" "$count media, $((count * 2)) runs" "${media:-?} media, ${runs:-?} runs"
made() { awk -F'\t' -v s="$1" '$1 == "run" && $3 == s { n += $5 } END { print n + 0 }' "$results"; }
echo "thumbnails made: $(made -m) by -m, $(made -e) by -e"
awk -F'\t' '$1 == "run" { m[$2] = 1; r++ } END { print length(m) " media, " r " runs" }' "$results"
awk -F'\t' '$1 == "run" && $4 + 0 >= max { max = $4 + 0; at = $2 " " $3 } END { printf "slowest run: %.2f s (SEED=%s)\n", max, at }' "$results"
finish
