# The box as it runs: its init script (/etc/init.d/S50boxtool, as installed)
# starts the -3, -f, -c and -j loops and webs, in that order; a second start
# starts nothing twice. While all four run, a stick is plugged, mounted by the
# mounting side, thumbnailed by -m, pulled and released. webs stopped
# (SIGSTOP) is restarted by -c after its six silent probes; webs killed is
# started again by -j; a webs that has hung (it listens, its accept queue of
# one fills, and every later connect times out) is killed and started anew by
# -c. Then restart (new loops, webs left alone) and stop (exactly the script's
# loops end: webs, and a boxtool the script did not start, run on, also when a
# stale pid file names that one). Then the script where a box in the field
# tries it: two starts at once, a loop stopped by SIGSTOP, a start from a
# shell that ignores SIGTERM, /var/run read-only and /var/run full: one copy
# of each loop, or none, and never one that no pid file names.
# media: stick
# needs: -3 -f -c -j -m
# limit: 420

# The stick is in from the boot; it is taken out before the box starts, to be
# plugged while the loops run.
wait_until 60 "the stick is there at boot" listed sda1 || exit 1
host unplug stick || exit 1
wait_until 10 "before the start: the stick is out" sh -c '! grep -q " sda" /proc/partitions' || exit 1

init=/etc/init.d/S50boxtool
switches="-3 -f -c -j"
pidfile() { echo "/var/run/boxtool$1.pid"; }
# The pid of each live process of that name (a zombie keeps its name).
named() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = "$1" ] && ! ended "${p#/proc/}" && echo "${p#/proc/}"
  done
}
# The loops as they run now: "pid pid pid pid" in the order of $switches,
# after a check that each runs once and its pid file names it (the checks'
# lines on stderr, which goes to the console too).
loops_now() {
  local s all=
  for s in $switches; do
    check_eq "$1: one boxtool $s, named by $(pidfile "$s")" \
      "$(loop_pid "$s")" "$(cat "$(pidfile "$s")" 2>/dev/null)" >&2
    all="$all $(loop_pid "$s" | xargs)"
  done
  echo $all
}
# Pids are handed out in rising order (this young machine is far from
# pid_max), so they show the order of the starts.
in_order() { [ "$*" = "$(printf '%s\n' "$@" | sort -n | xargs)" ]; }

ip link set lo up
check "start" $init start
started=$(uptime_cs)
set -- $(loops_now start)
loop3=$1 loopf=$2 loopc=$3 loopj=$4
webs_pid() { cat /var/run/webs.pid 2>/dev/null; }
is_webs() { [ "$(cat "/proc/$1/comm" 2>/dev/null)" = webs ] && is_running "$1"; }
answers() { printf 'GET / HTTP/1.1\r\n\r\n' | nc 127.0.0.1 80 | head -n 1 | tr -d '\r'; }
wait_until 10 "webs writes its pid file" sh -c 'test -s /var/run/webs.pid' || exit 1
webs=$(webs_pid)
check "the pid file names a running webs" is_webs "$webs"
check_eq "start: one webs" "$webs" "$(named webs | xargs)"
check "started in order: -3, -f, webs, -c, -j ($loop3 $loopf $webs $loopc $loopj)" \
  in_order "$loop3" "$loopf" "$webs" "$loopc" "$loopj"
check_eq "webs answers" "HTTP/1.1 200 OK" "$(answers)"
check "status: all four run" $init status

check "a second start" $init start
check_eq "a second start: the same loops" "$loop3 $loopf $loopc $loopj" "$(loops_now "second start")"
check_eq "a second start: the same webs, and no other" "$webs" "$(named webs | xargs)"

# The stick's road with all four loops running.
host plug stick || exit 1
wait_until 60 "plugged: sda1 is listed" listed sda1 || exit 1
usbmount mount sda1
check "the mounting side mounted sda1" mounted_on /var/tmp/usb/sda1
d=$(drops)
wait_until 30 "the -3 loop test-reads sda1 in two passes" drops_reach $((d + 2))
check "sda1 stays mounted" mounted_on /var/tmp/usb/sda1
photos=/var/tmp/usb/sda1/DCIM/100PHOTO
boxtool -m /var/tmp/usb/sda1
check_eq "-m: a thumbnail for each photo, the orphan removed" "IMG_0001.JPG IMG_0002.jpg" \
  "$(ls "$photos/.thumbnail" | sort | xargs)"
sync
host unplug stick || exit 1
wait_until 10 "pulled: sda and sda1 drop from /proc/partitions" sh -c '! grep -q " sda" /proc/partitions' || exit 1
wait_until 30 "usbmount vorlank_umount sda1 is started" released sda1 || exit 1
wait_until 10 "sda1's mount is gone" sh -c '! grep -q " /var/tmp/usb/sda1 " /proc/mounts'
wait_until 15 "the folder sda1 is removed" test ! -e /var/tmp/usb/sda1
check_eq "usbmount: the mount, then the release of sda1" "usbmount mount sda1
usbmount vorlank_umount sda1" "$(uniq /var/log/usbmount.calls)"
check_eq "webs was left alone meanwhile" "$webs" "$(webs_pid)"

# webs stopped: it still accepts (the kernel completes the connections into
# its queue) but answers nothing. Each probe of -c waits in the queue, so at
# the restart the queue holds the silent probes; one that webs had taken in
# before it stopped holds a descriptor of webs instead.
waiting() {
  local q
  q=$(awk '$2 ~ /:0050$/ && $4 == "0A" { split($5, q, ":"); print q[2] }' /proc/net/tcp)
  printf '%d' "0x${q:-0}"
}
fds() { ls "/proc/$1/fd" | wc -l; }
idle=$(fds "$webs")
kill -STOP "$webs"
taken=$(($(fds "$webs") - idle))
stopped=$(uptime_cs)
most=0
while [ "$(webs_pid)" = "$webs" ]; do
  q=$(waiting)
  [ "$q" -le "$most" ] || most=$q
  if [ $(($(uptime_cs) - stopped)) -ge 6000 ]; then
    break
  fi
  sleep 0.1
done
new=$(webs_pid)
if [ "$new" != "$webs" ]; then
  pass "-c restarts the stopped webs ($((($(uptime_cs) - stopped) / 100)) s after the stop)"
else
  fail "-c restarts the stopped webs (not within 60 s)"
fi
check_eq "-c restarted it after six silent probes (probes waiting in its queue, taken in: $taken)" \
  $((6 - taken)) "$most"
check "the stopped webs is gone" sh -c "! grep -q '^State:.*T' /proc/$webs/status 2>/dev/null"
wait_until 10 "the new webs runs" is_webs "$new"
check_eq "the new webs answers" "HTTP/1.1 200 OK" "$(answers)"
webs=$new

# webs killed: -c, held for the while, would start it at its next probe; -j
# does, once its first minute is over.
wait_first_look "$loopj" "-j has begun to look for webs" || exit 1
check "-j's first look came a minute after the start" test $(($(uptime_cs) - started)) -ge 5900
kill -STOP "$loopc"
kill "$webs"
wait_until 15 "-j starts webs again after it is killed" sh -c '[ -n "$(cat /var/run/webs.pid)" ] && [ "$(cat /var/run/webs.pid)" != "$1" ]' - "$webs"
kill -CONT "$loopc"
new=$(webs_pid)
wait_until 10 "the webs -j started runs" is_webs "$new"
check_eq "it answers" "HTTP/1.1 200 OK" "$(answers)"

webs=$new

# webs hung: it holds the port and takes no connection. -c's probes fill its
# queue of one, and from then on each connect times out: -c counts those as
# probes without a reply and, after six, kills it and starts webs anew. -c
# and -j are held while one webs is exchanged for the other.
kill -STOP "$loopc" "$loopj"
kill "$webs"
wait_until 10 "the webs -j started is gone" ended "$webs"
webs hung 1 &
hung=$!
wait_until 10 "a hung webs listens with a queue of one" sh -c '[ "$(cat /var/run/webs.pid)" = "$1" ]' - "$hung"
kill -CONT "$loopc" "$loopj"
hung_at=$(uptime_cs)
if wait_until 150 "-c kills the hung webs" ended "$hung"; then
  say "the hung webs ended $((($(uptime_cs) - hung_at) / 100)) s after -c went on"
else
  # Ended here, so that the rest of the scenario meets a webs that answers.
  kill -KILL "$hung"
fi
wait "$hung" 2>/dev/null
wait_until 20 "a new webs runs in its place" sh -c \
  'p=$(cat /var/run/webs.pid); [ -n "$p" ] && [ "$p" != "$1" ] && [ "$(cat /proc/$p/comm)" = webs ]' - "$hung"
new=$(webs_pid)
wait_until 10 "the new webs answers" sh -c '[ "$(printf "GET / HTTP/1.1\r\n\r\n" | nc 127.0.0.1 80 | head -n 1 | tr -d "\r")" = "HTTP/1.1 200 OK" ]'
check_eq "one webs, the new one" "$new" "$(named webs | xargs)"
webs=$new

for p in $loop3 $loopf $loopc $loopj; do
  check "the loop $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)still runs" is_running "$p"
done

# restart: the four loops anew, in order; webs runs, so it is left alone.
old="$loop3 $loopf $loopc $loopj"
check "restart" $init restart
set -- $(loops_now restart)
for p in $old; do
  check "restart: the old loop $p has ended" ended "$p"
done
for p in "$@"; do
  case " $old " in *" $p "*) fail "restart: $p is an old loop" ;; esac
done
check "restarted in order: -3, -f, -c, -j ($*)" in_order "$@"
check_eq "restart: the same webs, and no other" "$webs" "$(named webs | xargs)"
loops="$*"

# stop, beside a boxtool -f that the script did not start.
boxtool -f &
other=$!
check "stop" $init stop
for p in $loops; do
  check "stop: the loop $p has ended" ended "$p"
done
check_eq "stop: no pid file of a loop is left" "" "$(ls /var/run/ | grep '^boxtool' | xargs)"
check "stop: webs runs on" is_webs "$webs"
check "stop: the other boxtool -f runs on" is_running "$other"
check "status: stopped" sh -c "! $init status"

# A pid file left from an earlier life whose pid is now another boxtool's.
echo "$other" >"$(pidfile -3)"
check "start over a stale pid file" $init start
check "the stale pid file's boxtool -f is not taken for -3" \
  test "$(loop_pid -3)" != "" -a "$(cat "$(pidfile -3)")" != "$other"
check "stop again" $init stop
check "and the other boxtool -f still runs" is_running "$other"
check_eq "stop: webs, the other boxtool -f and nothing else of the box run on" \
  "$other" "$(for s in $switches; do loop_pid "$s"; done | xargs)"
kill "$other"

# The script where the field tries it. Nothing of the script runs now; webs
# does, and is left alone throughout.
# Whatever a failed check left is ended after it, so that the next case
# begins with no loop.
none_left() {
  local left
  left=$(for s in $switches; do loop_pid "$s"; done | xargs)
  check_eq "$1: no loop runs" "" "$left"
  check_eq "$1: no pid file of a loop is left" "" "$(ls /var/run/ | grep '^boxtool' | xargs)"
  [ -z "$left" ] || kill -KILL $left
  rm -f /var/run/boxtool-*.pid
}
all_ended() {
  local p
  for p in "$@"; do
    check "$what: the loop $p has ended" ended "$p"
  done
}
# Bit N-1 of a process's SigIgn mask is signal N (SIGINT 2, SIGTERM 15).
ignores() { [ $((0x$(awk '$1 == "SigIgn:" { print $2 }' "/proc/$1/status") >> ($2 - 1) & 1)) -eq 1 ]; }

# Two starts at the same moment: one runs after the other, the second finds
# the first one's loops.
what="two starts at once"
$init start >/tmp/start.1 2>&1 &
first=$!
$init start >/tmp/start.2 2>&1 &
second=$!
wait "$first"
r1=$?
wait "$second"
r2=$?
check_eq "$what: both succeed" "0 0" "$r1 $r2"
set -- $(loops_now "$what")
check "$what: four loops ($*)" test $# -eq 4
check_eq "$what: the same webs, and no other" "$webs" "$(named webs | xargs)"

# A loop stopped by SIGSTOP: status says so; stop continues and ends it.
what="-3 stopped by SIGSTOP"
kill -STOP "$1"
check "$what: status fails" sh -c "! $init status >/tmp/status.out"
check "$what: status says so" grep -q -- "-3 is stopped by a signal (pid $1)" /tmp/status.out
t=$(uptime_cs)
check "$what: stop" $init stop
all_ended "$@"
check "$what: stop ended it with TERM, before the wait for KILL ($((($(uptime_cs) - t) * 10)) ms)" \
  test $(($(uptime_cs) - t)) -lt 400
none_left "$what"

# Started from a shell that ignores SIGTERM: the loops take it back at its
# default, and stop ends them with it.
what="a start from a shell that ignores TERM"
check "$what" sh -c "trap '' TERM; exec $init start"
set -- $(loops_now "$what")
for p in "$@"; do
  if ignores "$p" 15 || ignores "$p" 2; then
    fail "$what: loop $p has SIGTERM and SIGINT at their defaults"
  else
    pass "$what: loop $p has SIGTERM and SIGINT at their defaults"
  fi
done
t=$(uptime_cs)
check "$what: stop" $init stop
all_ended "$@"
check "$what: stop ended them with TERM ($((($(uptime_cs) - t) * 10)) ms)" test $(($(uptime_cs) - t)) -lt 400
none_left "$what"

# /var/run read-only, then full: no pid file can be written. Each loop is
# stopped again, the script names each file and fails; stop and status still
# work.
for how in read-only full; do
  what="/var/run $how"
  if [ "$how" = read-only ]; then
    mount --bind /var/run /var/run && mount -o remount,bind,ro /var/run
  else
    mount -t tmpfs -o size=4k full /var/run && dd if=/dev/zero of=/var/run/fill bs=1k count=64 2>/dev/null
  fi
  $init start >/tmp/start.out 2>&1
  check "$what: start fails" test $? -ne 0
  for s in $switches; do
    check "$what: start names $(pidfile "$s")" grep -qF "cannot write $(pidfile "$s")" /tmp/start.out
  done
  check_eq "$what: no loop runs that no pid file names" "" "$(for s in $switches; do loop_pid "$s"; done | xargs)"
  check "$what: status says nothing runs" sh -c "! $init status"
  check "$what: stop" $init stop
  umount /var/run
  none_left "$what"
  check_eq "$what: webs runs on, the same" "$webs" "$(named webs | xargs)"
done
