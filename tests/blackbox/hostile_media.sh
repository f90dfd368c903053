#!/bin/bash
# -m and -e over a few hundred seeded hostile media, each on a file system of
# its own beside a second medium and the box's own folders: links on and off
# the medium, lattices of links, .thumbnail folders that are links, FIFOs
# named like pictures, thumbnails present and orphaned; and a renamer beside
# every run, exchanging the medium's folders with links off it and moving them
# about. Then the first PAIRS media again with pictures of a colour each, two
# jobs at once over each (-m and -m, -e and -e, -m and -e). hostile_media.py
# lays each medium in the sandbox, runs the jobs over it and checks what must
# hold whatever a card holds and whatever changes on it meanwhile.
#
#   MEDIA=N  the batch's size (200); BASE=S its first seed (random, printed)
#   PAIRS=N  the media run with two jobs at once (12; fewer in slow builds)
#   RENAME_PAUSE=US  the renamer's pause after each step, microseconds (200)
#   SEED=S   replays the one medium S
#   BOUND=T  the seconds one run may take (60): only a runaway walk takes that long
#   SESSION_BOUND=T  the seconds the batch may take (840, within ctest's 900);
#            what ran until then is reported
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pictures.sh"
sb_new

JHEAD=$(command -v jhead) || { echo "FAIL - no jhead on PATH"; exit 1; }
: "${RENAMER:?set RENAMER to the renamer helper}"
pictures_init "$SB/pictures"
"$JHEAD" -q -st "$SB/pictures/thumb.jpg" "$SB/pictures/land.jpg" >/dev/null
# Exif thumbnails of a colour each (small: the pictures around them are the
# camera fixture's), and a GIF to stand where one belongs.
mkdir -p "$SB/pictures/colours"
for c in red lime blue yellow cyan magenta orange purple navy olive teal maroon gray pink brown black; do
  "$REAL_CONVERT" -size 32x24 "xc:$c" "$SB/pictures/colours/$c.jpg"
done
"$REAL_CONVERT" -size 16x12 xc:orange "gif:$SB/pictures/thumb.gif"
# The real jhead (a native program, quick to start) with each call recorded;
# convert is a stand-in that copies the scratch file to the destination,
# where ImageMagick's start alone costs tens of milliseconds a picture. Both
# record their arguments NUL-separated, so names of any bytes come back whole,
# after the job that started them, the folder they run in and what their
# source is as they start (for jhead -st its device, inode and mode, and
# the path of the file it was handed as descriptor 3; for convert its first
# bytes). jhead notes a part file of its job that went
# while the job was making it: another run removed it.
cat >"$SB/bin/jhead" <<EOF
#!/bin/sh
"\${0%/*}/held" jhead "\$@"
seen=
# The source as it is handed: a name, judged as the entry itself, or the
# descriptor 3 the job passed, judged as the file it stands for, with that
# file's path.
if [ "\$1" = -st ] && [ \$# = 3 ]; then
  if [ "\$3" = /proc/self/fd/3 ]; then
    seen=\$(stat -L -c %d:%i:%f -- "\$3" 2>/dev/null) && seen=\$seen:\$(readlink -- "\$3")
  else
    seen=\$(stat -c %d:%i:%f -- "\$3" 2>/dev/null)
  fi
fi
# The folder it runs in, as a path, without a process of its own for it.
cd -P . 2>/dev/null
printf '%s\0' "\$#" jhead "\$PPID" "\$PWD" "\$seen" "\$@" >>"\$HOSTILE_CALLS"
# A part file is looked up as jhead looks it up, in the folder it runs in
# (the renamer may move that folder meanwhile). jhead -st makes none for a
# picture without an Exif thumbnail; one it made is marked for the job, and
# must be there for -te and -dt and after them.
case \$1 in -st|-dt) made=\$2 ;; -te) made=\$3 ;; *) made= ;; esac
case \${made##*/} in .part*) ;; *) made= ;; esac
mark=\$HOSTILE_VANISHED.\$PPID
there=
if [ -n "\$made" ]; then
  [ \$1 = -st ] && rm -f "\$mark"
  [ -e "\$made" ] && there=1
  [ \$1 = -st ] || [ -n "\$there" ] || [ ! -e "\$mark" ] || gone=1
fi
$JHEAD "\$@"
status=\$?
if [ -n "\$made" ]; then
  if [ \$1 = -st ]; then
    [ \$status != 0 ] || [ ! -e "\$made" ] || : >"\$mark"
  elif [ -n "\$there" ] && [ ! -e "\$made" ]; then
    gone=1
  fi
  if [ -n "\${gone:-}" ]; then
    cd -P . 2>/dev/null
    case \$made in /*) ;; *) made=\$PWD/\$made ;; esac
    printf '%s\0' "\$made" >>"\$HOSTILE_VANISHED"
  fi
  [ \$1 != -dt ] || rm -f "\$mark"
fi
exit \$status
EOF
cat >"$SB/bin/convert" <<'EOF'
#!/bin/bash
# convert SOURCE -sample 72x72! DEST, the call the box makes: as ImageMagick,
# it fails on a SOURCE that is no JPEG and reads "%%" in DEST as "%".
LC_ALL=C
"${0%/*}/held" convert "$@"
# The first bytes of SOURCE in hex, and the folder, by the shell alone.
seen=
if { IFS= read -r -d '' -N 4 head <"$1"; } 2>/dev/null || [ -n "$head" ]; then
  for ((i = 0; i < ${#head}; i++)); do printf -v seen '%s%02x' "$seen" "'${head:i:1}"; done
fi
cd -P . 2>/dev/null
printf '%s\0' "$#" convert "$PPID" "$PWD" "$seen" "$@" >>"$HOSTILE_CALLS"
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
pairs=${PAIRS:-12}
[ -z "${SEED:-}" ] || pairs=1
echo "# two jobs at once over media $first..$((first + pairs - 1)); the renamer pauses ${RENAME_PAUSE:-200} us a step"
SB_TIMEOUT=${SESSION_BOUND:-840} sb_run env RENAMER="$RENAMER" RENAME_PAUSE="${RENAME_PAUSE:-200}" \
  python3 -B "$here/hostile_media.py" "$SB/pictures" "$SB/work" "$first" "$count" "${BOUND:-60}" "$pairs" >"$results"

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
  "colours|with two jobs at once, each thumbnail is cut from its own picture's Exif thumbnail"
  "unchecked|convert reads only a JPEG (no SVG or GIF a picture carried, nothing another run wrote)"
  "parts|no part file is removed while jhead writes it"
  "missing|no program the jobs start reports a missing file"
  "renamer|the renamer leaves the medium as it found it"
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
check_eq "the batch ran to its end" "$count media, $((count * 2 + pairs * 3)) runs" "${media:-?} media, ${runs:-?} runs"
made() { awk -F'\t' -v s="$1" '$1 == "run" && $3 == s { n += $5 } END { print n + 0 }' "$results"; }
echo "thumbnails made: $(made -m) by -m, $(made -e) by -e; with two at once: $(made -m+-m) by -m and -m," \
  "$(made -e+-e) by -e and -e, $(made -m+-e) by -m and -e"
read -r exchanged moved still < <(awk -F'\t' '$1 == "run" { x += $6; m += $7; if ($6 + $7 == 0) z++ }
  END { print x + 0, m + 0, z + 0 }' "$results")
echo "renamer: $exchanged exchanges and $moved moves in all; $still runs had none while they ran"
# A renamer that changes nothing proves nothing.
check "the renamer exchanged folders with links and moved folders during the runs" \
  test "$exchanged" -gt 0 -a "$moved" -gt 0
awk -F'\t' '$1 == "run" { m[$2] = 1; r++ } END { print length(m) " media, " r " runs" }' "$results"
awk -F'\t' '$1 == "run" && $4 + 0 >= max { max = $4 + 0; at = $2 " " $3 } END { printf "slowest run: %.2f s (SEED=%s)\n", max, at }' "$results"
finish
