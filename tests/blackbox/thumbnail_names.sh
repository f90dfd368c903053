#!/bin/bash
# Names on the medium are data: shell characters, blanks, line feeds, leading
# dashes and bytes that are not UTF-8 reach jhead and convert as arguments of
# their own, and nothing else runs. Links back to an ancestor folder end.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pictures.sh"
sb_new
ln -s "$REAL_CONVERT" "$SB/bin/convert"
pictures_init "$SB/pictures"
mkdir -p "$SB/proc/sys/vm"
: >"$SB/proc/sys/vm/drop_caches"

# "pwned" records its call and leaves a marker: a name that a shell ran would
# show.
printf '#!/bin/bash\n"${0%%/*}/record-as" pwned "$@"\ntouch /var/pwned\n' >"$SB/bin/pwned"
chmod +x "$SB/bin/pwned"
names=(
  "a b.jpg" "it's.jpg" 'q"uote.JPG' '$(pwned).jpg' ';pwned;.jpg' '`pwned`.jpeg' '|pwned|.jpg' '&pwned&.jpg'
  '-dt.jpg' '-st x.jpg' $'line\nfeed.jpg' $'\xff\xfe bytes.jpg' 'p%d.jpg' '&& |x> <y.jpg' '*?[a].jpg' ' lead.jpg'
  'trail .jpg' 'back\slash.jpg' '~tilde.jpg' 'png:colon.jpg' '@at.jpg'
)
folders=("plain" '$(pwned)' "-rf" $'new\nline' "a b" $'\xe4' "100%")
make_tree() {
  local root=$1 f n
  for f in "${folders[@]}"; do
    for n in "${names[@]}"; do picture land "$root/$f/$n"; done
  done
}
missing() {  # root: the pictures without .thumbnail/NAME of the given size
  local root=$1 size=$2 f n
  for f in "${folders[@]}"; do
    for n in "${names[@]}"; do
      # (through standard input: identify reads "*?[a]" in a name as a pattern)
      [ "$(identify -format '%wx%h' jpg:- <"$root/$f/.thumbnail/$n" 2>/dev/null)" = "$size" ] || printf '%q\n' "$f/$n"
    done
  done
}

make_tree "$SB/var/m"
make_tree "$SB/var/e"
count=$(( ${#names[@]} * ${#folders[@]} ))
for tool in jhead convert; do
  real=$(command -v jhead)
  [ "$tool" = convert ] && real=$REAL_CONVERT
  rm -f "$SB/bin/$tool"
  printf '#!/bin/bash\n"${0%%/*}/record-as" %s "$@"\nexec %q "$@"\n' "$tool" "$real" >"$SB/bin/$tool"
  chmod +x "$SB/bin/$tool"
done
# 147 pictures, three jhead runs each for -m, jhead and convert for -e: the
# bound only stops a job that hangs; on a busy machine (or under the emulator)
# a walk may take minutes.
SB_TIMEOUT=600 sb_run boxtool -m /var/m 2>/dev/null
check_eq "-m: every picture has its thumbnail ($count)" "" "$(missing "$SB/var/m" 160x120)"
SB_TIMEOUT=600 sb_run boxtool -e /var/e 2>/dev/null
check_eq "-e: every picture has its 72x72 thumbnail ($count)" "" "$(missing "$SB/var/e" 72x72)"
check "no name ran a command" test ! -e "$SB/var/pwned"
check_eq "only jhead and convert ran: 3 jhead runs a picture for -m, one jhead and one convert for -e" \
  "$((count * 4)) jhead
$count convert" "$(sed 's/ .*//' "$SB/log/calls" | LC_ALL=C sort | uniq -c | sort -rn | sed 's/^ *//')"
files() { (cd "$SB/var" && find m e "$@" -print0 | tr -cd '\0' | wc -c); }
check_eq "one thumbnail for each picture, and no other file" "$((count * 2)) $((count * 2))" \
  "$(files -type f ! -path '*/.thumbnail/*') $(files -type f -path '*/.thumbnail/*')"

# A folder operand that begins with "-" is a folder, not an option of jhead
# or convert.
picture land "$SB/var/-dash/x.jpg"
picture land "$SB/var/-dash2/x.jpg"
sb_run bash -c 'cd /var && boxtool -m -dash && boxtool -e -dash2' 2>/dev/null
check_eq "-m with a folder named -dash" "160x120" "$(identify -format '%wx%h' "$SB/var/-dash/.thumbnail/x.jpg" 2>&1)"
check_eq "-e with a folder named -dash2" "72x72" "$(identify -format '%wx%h' "$SB/var/-dash2/.thumbnail/x.jpg" 2>&1)"

# Links that lead back to an ancestor, several in each folder.
L=$SB/var/loop
picture land "$L/top.jpg"
picture land "$L/a/p.jpg"
picture port "$L/a/b/q.jpg"
ln -s .. "$L/a/up"
ln -s . "$L/a/self"
ln -s /var/loop "$L/a/b/root"
ln -s ../.. "$L/a/b/up2"
ln -s ../b "$L/a/b/again"
ln -s /var/loop/a "$L/loop"
ln -s a/b "$L/sibling"  # no ancestor: its pictures are the same files
start=$(date +%s)
SB_TIMEOUT=60 sb_run boxtool -m /var/loop 2>/dev/null
rc=$?
check_eq "-m ends in a tree with links back to ancestors" "0" "$rc"
check "... promptly" [ $(( $(date +%s) - start )) -lt 20 ]
SB_TIMEOUT=60 sb_run boxtool -e /var/loop 2>/dev/null
check_eq "-e ends there too" "0" "$?"
check_eq "the real pictures got their thumbnails" ".thumbnail/top.jpg a/.thumbnail/p.jpg a/b/.thumbnail/q.jpg" \
  "$(cd "$L" && find . -path '*/.thumbnail/*' | sed 's|^\./||' | LC_ALL=C sort | xargs)"

finish
