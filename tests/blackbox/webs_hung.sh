#!/bin/bash
# The health watchdog (-c) against a webs that has stopped taking connections
# (the stand-in listens and never accepts), with the machine's own ps, kill
# and sleep. Once its accept queue is full every connect times out; those
# time-outs count as probes without a reply, so the hung server is killed and
# a new one, which can take the port, answers.
. "$(dirname "$0")/webs_lib.sh"

if [ -n "$BOX_EMU" ]; then
  echo "# the hung-server cases take minutes at the emulator's real time: skipped"
  exit 77
fi

# Runs boxtool -c until the stand-in logs a reply or the watchdog's clock has
# run SPAN seconds; prints "reached" in the first case. The connect time-out
# is the kernel's, 5 real seconds whatever the watchdog's clock.
watch_until_reply() {
  local span=$1
  SB_TIMEOUT=$(webs_secs "$span" 60) sb_run bash -c \
    'fast boxtool -c & sb-await "^reply " 1 "$0" && echo reached; kill $!' "$(webs_secs "$span" 40)"
}

# The events of the servers in order up to the first connection a server
# took, without their process ids: "start 1", "hung 1", "busy 2", ... (The
# probe whose connect timed out may still complete with the new server: the
# kernel goes on with the handshake until the socket is closed.)
events() { webs_log | awk '$1 == "conn" {exit} {print $1, $2}' | xargs; }
# The starts whose server replied.
replied() { webs_events reply | cut -d' ' -f1 | sort -u | xargs; }

# A queue of N holds N + 1 connections that the kernel completed: those probes
# connect and get no reply; from then on each connect times out. Silent and
# timed-out probes count alike: the sixth since the start kills the server.
# Each timed-out probe before that starts webs too, which finds the port taken.
while read -r queue new expected; do
  webs_new "h$queue" a
  check_eq "queue of $queue: the hung server is killed and a new one answers" "reached" "$(watch_until_reply 300)"
  check_eq "queue of $queue: what the servers went through" "$expected" "$(events)"
  check_eq "queue of $queue: the hung server was stopped by kill" \
    "1 $(webs_events start | sed -n 's/^1 //p')" "$(webs_events term)"
  check_eq "queue of $queue: the new server answers" "$new" "$(replied)"
done <<'TABLE'
4 2 start 1 hung 1 term 1 start 2
1 5 start 1 hung 1 busy 2 busy 3 busy 4 term 1 start 5
TABLE

# Nothing listens: every connect is refused and starts webs, and no count goes
# down; a server that comes up on the third start answers and is never killed.
webs_new x x a
check_eq "refused: webs is started until one listens, then it answers" "reached" "$(watch_until_reply 60)"
check_eq "refused: no server was killed" "absent 1 absent 2 start 3" "$(events)"
check_eq "refused: the third start answers" "3" "$(replied)"
check_eq "refused: and is never stopped" "" "$(webs_events term)"

finish
