# Helpers for the tests of the web server jobs: a sandbox with the stand-in
# webs (tests/standin/webs) first on PATH, and commands for use inside it.
#
#   webs_new [MODES...]      # sb_new, the stand-in, one line of modes per start
#   sb_run bash -c 'webs & sb-await "^start 1 " && boxtool -d webs'
#   webs_log                 # the stand-in's events, one a line
#
# Inside the sandbox:
#   sb-await REGEX [COUNT] [SECONDS]   waits until COUNT log lines match (exit 1 on time-out)
#   fast COMMAND...                     runs COMMAND with its clock WEBS_RATE times faster
#                                       (faketime; under the emulator at normal speed)
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

WEBS_STANDIN=$(cd "$(dirname "${BASH_SOURCE[0]}")/../standin" && pwd)/webs
# The watchdogs sleep 1 to 60 seconds at a time; on the host their clock runs
# faster so that a test needs seconds, not minutes.
export WEBS_RATE=${WEBS_RATE:-5}
[ -n "$BOX_EMU" ] && WEBS_RATE=1
# The probe of the health watchdog, as the stand-in logs it.
PROBE_HEX=$(printf 'GET /TEST.vorlankcmd HTTP/1.1\r\n\r\n\0' | od -An -v -tx1 | tr -d ' \n')

webs_new() {
  sb_new
  : "${SB:?no sandbox}"
  cp "$WEBS_STANDIN" "$SB/bin/webs"
  : >"$SB/log/webs"
  [ $# -gt 0 ] && printf '%s\n' "$@" >"$SB/log/webs.modes"
  cat >"$SB/bin/sb-await" <<'EOF'
#!/bin/bash
re=$1 count=${2:-1} end=$((SECONDS + ${3:-20}))
until [ "$(grep -cE "$re" "$SANDBOX_LOG/webs")" -ge "$count" ]; do
  [ "$SECONDS" -lt "$end" ] || exit 1
  sleep 0.05
done
EOF
  if [ "$WEBS_RATE" = 1 ]; then
    printf '#!/bin/bash\nexec "$@"\n' >"$SB/bin/fast"
  else
    printf '#!/bin/bash\nASAN_OPTIONS=verify_asan_link_order=0 exec faketime -f "+0 x%s" "$@"\n' "$WEBS_RATE" >"$SB/bin/fast"
  fi
  chmod +x "$SB/bin/sb-await" "$SB/bin/fast"
}

webs_log() { cat "$SB/log/webs"; }

# The log lines whose first word is the event, with that word dropped.
webs_events() { sed -n "s/^$1 //p" "$SB/log/webs"; }

# Real seconds for a span of the watchdogs' clock, rounded up, plus slack.
webs_secs() { echo $(( ($1 + WEBS_RATE - 1) / WEBS_RATE + ${2:-10} )); }
