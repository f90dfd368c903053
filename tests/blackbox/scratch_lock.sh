#!/bin/bash
# -e behind a scan that holds the scratch lock and does not let go (its
# convert hangs): the second scan waits 60 s at most for each picture, leaves
# it for the next run and ends; once the first lets go, a new run makes it.
# The second scan's sleeps are taken by the pace stand-in: no time passes.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pictures.sh"
if [ -n "${BOX_STATIC:-}" ]; then
  # The wait is the same code in every build; the dynamic builds run this
  # test on it, the fake clock's unit tests in the four glibc builds.
  echo "SKIP: scratch_lock preloads the pace stand-in, which a static program cannot take"
  exit 77
fi
sb_new
# convert: tells that it started, then hangs until it is let go.
cat >"$SB/bin/convert" <<EOF
#!/bin/bash
: >"\$SANDBOX_LOG/convert-started.\$\$"
while [ ! -e "\$SANDBOX_LOG/let-go" ]; do sleep 0.1; done
exec $(printf %q "$REAL_CONVERT") "\$@"
EOF
chmod +x "$SB/bin/convert"
pictures_init "$SB/pictures"
picture land "$SB/var/m/a.jpg"
picture land "$SB/var/n/b.jpg"
picture land "$SB/var/n/c.jpg"

SB_TIMEOUT=120 sb_run boxtool -e /var/m &
first=$!
for _ in $(seq 600); do
  compgen -G "$SB/log/convert-started.*" >/dev/null && break
  sleep 0.1
done
check "the first scan's convert runs, holding the lock" compgen -G "$SB/log/convert-started.*"

start=$SECONDS
rm -f "$SB/log/pace"
SB_TIMEOUT=60 sb_preload "$PACE_STANDIN" boxtool -e /var/n 2>/dev/null
status=$?
# Under the stand-in no sleep takes time: the bound is counted, not waited.
check_eq "the second scan ends of itself" "0" "$status"
check "... in a few seconds, not behind the first" test $((SECONDS - start)) -lt 30
check_eq "... its pictures left for the next run" "" "$(ls -A "$SB/var/n/.thumbnail" 2>/dev/null)"
check_eq "... no convert of its own started" "1" "$(compgen -G "$SB/log/convert-started.*" | wc -l)"

# The first lets go: it finishes, and the next run of the second makes its own.
: >"$SB/log/let-go"
wait "$first"
check_eq "the first scan finishes once its convert ends" "0" "$?"
check_eq "... with its thumbnail" "JPEG 72x72" "$(identify -format '%m %wx%h' "$SB/var/m/.thumbnail/a.jpg" 2>&1)"
sb_run boxtool -e /var/n
for f in b.jpg c.jpg; do
  check_eq "the next run makes $f" "JPEG 72x72" "$(identify -format '%m %wx%h' "$SB/var/n/.thumbnail/$f" 2>&1)"
done

finish
