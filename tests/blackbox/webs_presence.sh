#!/bin/bash
# The presence watchdog (-j) against the stand-in webs: nothing in its first
# minute, then webs is started whenever no process has exactly that name.
. "$(dirname "$0")/webs_lib.sh"
webs_new a
# Processes whose names merely resemble webs do not count.
cp /bin/sleep "$SB/bin/websx"
cp /bin/sleep "$SB/bin/web"

starts() { webs_log | grep -cE '^(start|absent|busy) '; }

if [ -n "$BOX_EMU" ]; then
  # The first minute passes at the emulator's real time: only its start is watched.
  sb_run bash -c 'websx 100 & web 100 & timeout 8 boxtool -j'
  check_eq "-j starts nothing in its first seconds" "0" "$(starts)"
  echo "# the checks after the first minute take too long under the emulator: skipped"
  finish
  exit
fi

out=$(SB_TIMEOUT=$(webs_secs 120 40) sb_run bash -c '
  websx 1000 & web 1000 & (exec -a webs sleep 1000) &
  t0=$(date +%s%N)
  fast boxtool -j &
  sb-await "^start 1 " 1 "$0" && echo "first start after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
  sleep "$1"
  echo "starts while it runs: $(grep -c "^start" "$SANDBOX_LOG/webs")"
  kill "$(cat /var/run/webs.pid)"
  sb-await "^start 2 " 1 "$2" && echo "started again"
' "$(webs_secs 70)" "$(awk -v r="$WEBS_RATE" 'BEGIN { print 16 / r }')" "$(webs_secs 10 5)")
printf '%s\n' "$out" | sed 's/^/  # /'
first=$(printf '%s\n' "$out" | sed -n 's/^first start after \([0-9]*\) ms$/\1/p')
check "-j starts webs when no process has that name" [ -n "$first" ]
check "-j waits a minute before its first check ($first ms at $WEBS_RATE times speed)" \
  [ "${first:-0}" -ge $((60000 / WEBS_RATE - 100)) ]
check "-j checks right after its first minute" [ "${first:-999999}" -le $((65000 / WEBS_RATE + 5000)) ]
check_eq "-j leaves a running webs alone" "starts while it runs: 1" "$(printf '%s\n' "$out" | grep '^starts while')"
check_eq "-j starts webs again when it is gone" "started again" "$(printf '%s\n' "$out" | tail -1)"
check_eq "-j starts one webs each time" "start 1 start 2" "$(webs_log | awk '$1 != "term" {printf "%s%s %s", s, $1, $2; s=" "}')"

finish
