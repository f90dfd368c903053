#!/bin/bash
# The health watchdog (-c) against the stand-in webs, with the machine's own
# ps, kill and sleep: when it starts, spares, kills and restarts the server.
. "$(dirname "$0")/webs_lib.sh"

# Runs boxtool -c until the stand-in's log has a line matching REGEX or the
# watchdogs' clock has run SPAN seconds; prints "reached" in the first case.
watch_until() {
  local re=$1 span=$2
  SB_TIMEOUT=$(webs_secs "$span" 30) sb_run bash -c \
    'fast boxtool -c & sb-await "$0" 1 "$1" && echo reached; kill $!' "$re" "$(webs_secs "$span")"
}

# The connections of start N, as "K LETTER" lines.
conns() { webs_events conn | sed -n "s/^$1 //p" | xargs; }
# Whether every request start N received was exactly the probe.
only_probes() { [ -n "$(webs_events req | sed -n "s/^$1 //p")" ] && ! webs_events req | sed -n "s/^$1 [0-9]* //p" | grep -qv "^$PROBE_HEX\$"; }

# A server that comes up answering: nothing listens at first, so webs is
# started. (The stand-in logs a request a moment after answering it.)
webs_new x a
check_eq "absent server: each failed connect starts webs, then the probe is answered" "reached" "$(watch_until '^req 2 ' 20)"
check_eq "absent server: starts" "absent 1 start 2" "$(webs_log | awk '$1 == "absent" || $1 == "start" {printf "%s%s %s", s, $1, $2; s=" "}')"
check "absent server: the probe is the 34 bytes of the request and a zero byte" only_probes 2
check_eq "absent server: the probe is 34 bytes" "68" "$(webs_events req | head -1 | awk '{print length($3)}')"

if [ -n "$BOX_EMU" ]; then
  echo "# the silent-server cases take minutes at the emulator's real time: skipped"
  finish
  exit
fi

# A server that accepts and stays silent is killed after its sixth probe and a
# new one answers.
webs_new s a
check_eq "silent server: restarted and answered" "reached" "$(watch_until '^reply 2 ' 60)"
check_eq "silent server: six probes, then killed" "0 s 1 s 2 s 3 s 4 s 5 s" "$(conns 1)"
check_eq "silent server: the old one was stopped by kill" "term 1 $(webs_events start | sed -n 's/^1 //p')" \
  "$(webs_log | grep '^term')"
check "silent server: every request was the probe" only_probes 1
check_eq "silent server: the new one started after the old one ended" "start term start conn reply" \
  "$(webs_log | awk '$1 != "req" && ($1 != "conn" || $2 == 2) {print $1}' | uniq | xargs)"

# A reply sets the count back; a late reply (after the 3-second wait) and a
# connection closed without data count as silence.
webs_new sssssalclcls a
check_eq "mixed replies: restarted and answered" "reached" "$(watch_until '^reply 2 ' 80)"
check_eq "mixed replies: twelve probes before the restart" "0 s 1 s 2 s 3 s 4 s 5 a 6 l 7 c 8 l 9 c 10 l 11 s" "$(conns 1)"
check_eq "mixed replies: one restart" "1" "$(webs_log | grep -c '^term')"

# The count stands while nothing listens: three silent probes and one that
# ends the server leave one; two starts find no server; the new server's
# second silent probe restarts it.
webs_new sssq x x s a
check_eq "count across an absence: restarted and answered" "reached" "$(watch_until '^reply' 60)"
check_eq "count across an absence: the first server's probes" "0 s 1 s 2 s 3 q" "$(conns 1)"
check_eq "count across an absence: one start per failed connect, then a listening server" "absent 2 absent 3 start 4" \
  "$(webs_log | awk '$1 == "absent" || ($1 == "start" && $2 > 1) {printf "%s%s %s", s, $1, $2; s=" "}' | cut -d' ' -f1-6)"
check_eq "count across an absence: the new server restarted at its second probe" "0 s 1 s" "$(conns 4)"
check_eq "count across an absence: the silent server was killed" "4" "$(webs_events term | cut -d' ' -f1)"

# A silent server that the process listing does not name: the restart signals
# no process (no "kill 0", which would end the watchdog itself) and only starts
# webs, which finds the port taken; the watchdog goes on probing.
webs_new s
printf '#!/bin/bash\necho "    PID TTY          TIME CMD"\necho "      1 ?        00:00:00 init"\n' >"${SB:?}/bin/ps"
chmod +x "${SB:?}/bin/ps"
check_eq "unlisted server: probed again after the restart" "reached" "$(watch_until '^conn 1 6 ' 60)"
check_eq "unlisted server: no process was signalled" "" "$(webs_log | grep '^term')"
check_eq "unlisted server: the restart started webs, which found the port taken" "2" "$(webs_events busy | cut -d' ' -f1)"

# The connect time-out is set with the host's own time record and accepted.
if command -v strace >/dev/null; then
  webs_new a
  sb_run bash -c 'webs & sb-await "^start"; timeout 2 strace -qq -e trace=setsockopt -o /var/trace boxtool -c' >/dev/null
  check_match "the connect time-out is accepted by the kernel" \
    'setsockopt\([0-9]+, SOL_SOCKET, SO_SNDTIMEO(_OLD)?, ("\\5(\\0){15}"|\{tv_sec=5, tv_usec=0\}), 16\) = 0' "$(grep -v '^+++\|^---' "$SB/var/trace")"
fi

finish
