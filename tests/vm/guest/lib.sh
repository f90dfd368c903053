# Helpers of the test machine's scenarios (busybox sh).
#
#   host unplug stick                 # ask the host to act, wait for its "ok"
#   wait_until 30 "sda1 is listed" grep -q sda1 /proc/partitions
#   check_eq "what" "expected" "actual"; check "what" CMD...
# Output goes to the serial console, which the host keeps as the log.
# Each check's outcome is a line of /tmp/results, counted by finish.
say() { echo "@@ $*"; }

# The machine the guest runs on: x86 or mips (build-image writes it).
machine=$(cat /vm/machine 2>/dev/null || echo x86)

# A driver the kernel has built in has no list of modules in /vm/deps (the
# MIPS machine has no modules at all).
builtin() { [ ! -f "/vm/deps/$1" ]; }

# The kernel modules of kit/deps/TOP, each loaded once; built-in ones skipped.
load_modules() {
  local top ko name
  for top in "$@"; do
    builtin "$top" && continue
    while read -r ko; do
      name=${ko%.ko}
      name=$(echo "$name" | tr - _)
      [ -d "/sys/module/$name" ] && continue
      insmod "/vm/modules/$ko" || say "insmod $ko failed"
    done <"/vm/deps/$top"
  done
}

# load_module_with TOP PARAM...: TOP's dependencies, then TOP with PARAMs.
# A built-in TOP took its PARAMs from the kernel command line (vm.py puts the
# scenario's load_module_with words there): they are checked instead.
load_module_with() {
  local top=$1 ko name param have
  shift
  if builtin "$top"; then
    name=$(echo "$top" | tr - _)
    for param in "$@"; do
      have=$(cat "/sys/module/$name/parameters/${param%%=*}" 2>/dev/null) || continue
      [ "$have" = "${param#*=}" ] ||
        fail "built-in $top has ${param%%=*}=$have, not ${param#*=} (is it on the kernel command line?)"
    done
    return 0
  fi
  while read -r ko; do
    name=$(echo "${ko%.ko}" | tr - _)
    [ -d "/sys/module/$name" ] && continue
    if [ "$ko" = "$(tail -n 1 "/vm/deps/$top")" ]; then
      insmod "/vm/modules/$ko" "$@" || say "insmod $ko failed"
    else
      insmod "/vm/modules/$ko" || say "insmod $ko failed"
    fi
  done <"/vm/deps/$top"
}

# host WORDS...: the host plugs, pulls or ejects and answers "ok" when done.
host() {
  local reply=
  say "host: $*"
  printf '%s\n' "$*" >&3
  read -r -t 60 reply <&3 || true
  if [ "$reply" != ok ]; then
    fail "host: $* (answer '${reply:-none}')"
    return 1
  fi
}

# noting_jhead DIR LOG: a jhead in DIR, to go ahead of the real one on the
# PATH, that notes each run in LOG and then becomes the real one. A run is
# noted as a line that replays it: "cd FOLDER && jhead ARGS", and where it
# was handed a picture as its descriptor 3 (/proc/self/fd/3 among ARGS),
# " 3<FILE", the file that descriptor stands for.
noting_jhead() {
  mkdir -p "$1"
  cat >"$1/jhead" <<NOTING_END
#!/bin/sh
case " \$* " in
*" /proc/self/fd/3 "*) echo "cd \$PWD && jhead \$* 3<\$(readlink /proc/self/fd/3)" ;;
*) echo "cd \$PWD && jhead \$*" ;;
esac >>$2
exec /usr/bin/jhead "\$@"
NOTING_END
  chmod +x "$1/jhead"
}

# wait_until SECONDS WHAT CMD...: polls CMD (every 0.1 s) until it succeeds;
# a failure after SECONDS. The time is the kernel's uptime, in centiseconds.
uptime_cs() { awk '{ printf "%d", $1 * 100 }' /proc/uptime; }
wait_until() {
  local limit=$(($1 * 100)) what=$2 start now
  shift 2
  start=$(uptime_cs)
  while ! "$@" >/dev/null 2>&1; do
    now=$(uptime_cs)
    if [ $((now - start)) -ge "$limit" ]; then
      fail "$what (not within $((limit / 100)) s)"
      return 1
    fi
    sleep 0.1
  done
  now=$(uptime_cs)
  pass "$what ($(((now - start) / 100)).$(((now - start) % 100 / 10)) s)"
}

# skip WHY: the scenario cannot run on this machine; the host reports it as
# skipped with WHY (status 77), never as passed.
skip() {
  say "SKIP on the $machine machine: $*"
  printf 'skip %s\n' "$*" >&3
  exit 77
}

pass() { echo pass >>/tmp/results; echo "ok - $1"; }
fail() { echo fail >>/tmp/results; echo "FAIL - $1"; }

check_eq() {
  if [ "$2" = "$3" ]; then pass "$1"; else
    fail "$1"
    echo "    expected: $(printf '%s' "$2" | tr '\n' '|')"
    echo "    actual:   $(printf '%s' "$3" | tr '\n' '|')"
    return 1
  fi
}

check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

finish() {
  local passed failed
  passed=$(grep -c pass /tmp/results 2>/dev/null)
  failed=$(grep -c fail /tmp/results 2>/dev/null)
  echo "${passed:-0} passed, ${failed:-0} failed"
  [ "${failed:-0}" -eq 0 ] && [ "${passed:-0}" -gt 0 ]
}

# Whether the usbmount stand-in was asked to release the folder NAME.
released() { grep -qx "usbmount vorlank_umount $1" /var/log/usbmount.calls 2>/dev/null; }

# mount_medium PART: mounts /dev/PART on /var/tmp/usb/PART as the box's
# mounting side does, holding its flag file meanwhile: a running -3 or -f
# loop would otherwise take the new empty folder for a leftover and remove it
# before the mount lands.
mount_medium() {
  local rc=0
  touch /var/tmp/mounting
  wait_until 10 "the node /dev/$1 is there" test -b "/dev/$1" &&
    mkdir -p "/var/tmp/usb/$1" && mount -t vfat "/dev/$1" "/var/tmp/usb/$1" || rc=1
  rm -f /var/tmp/mounting
  return $rc
}

listed() { grep -Eq " $1\$" /proc/partitions; }
mounted_on() { grep -q " $1 " /proc/mounts; }

# Page-cache drops so far: each pass of the -3 loop drops the cache once
# before the test read of each mounted partition, so this counts passes.
drops() { awk '$1 == "drop_pagecache" { print $2 }' /proc/vmstat; }
drops_reach() { [ "$(drops)" -ge "$1" ]; }

# wait_first_look PID WHAT: waits for -j (PID) to make its first look for
# webs, which comes after a minute left to the boot scripts; its reads of
# /proc (per-task I/O accounting) show the look. They are counted from when
# the count has stood still for a second (30 s at the most): a program just
# started may still be having its libraries read by the loader, which would
# pass for the look.
reads_of() { awk '$1 == "rchar:" { print $2 }' "/proc/$1/io"; }
reads_beyond() { [ "$(reads_of "$1")" -gt "$2" ]; }
wait_first_look() {
  local was now tries=30
  now=$(reads_of "$1")
  while [ "$tries" -gt 0 ] && sleep 1; do
    was=$now
    now=$(reads_of "$1")
    tries=$((tries - 1))
    [ "$now" != "$was" ] || break
  done
  wait_until 90 "$2" reads_beyond "$1" "$now"
}

# rss_of PID: resident memory in kB, the sum of the page tables' counts
# (smaps_rollup): this kernel's VmRSS counts lazily, a task's figure caught
# up only every 64 page faults.
rss_of() { awk '$1 == "Rss:" { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null; }

# loop_pid SWITCH: the pid of each "boxtool SWITCH" running, by command line,
# boxtool by its name or its full path (the loops the init script starts are
# no children of the scenario's shell). A process that ends meanwhile takes
# its cmdline along: the shell tells of the failed redirection on the stderr
# it has then, so that is silenced first.
loop_pid() {
  local p
  for p in /proc/[0-9]*; do
    case $(tr '\0' ' ' 2>/dev/null <"$p/cmdline") in
      "boxtool $1 " | */"boxtool $1 ") echo "${p#/proc/}" ;;
    esac
  done
}
# A process that runs: there, neither stopped nor a zombie.
is_running() { [ -e "/proc/$1" ] && ! grep -q '^State:.*[TZ]' "/proc/$1/status"; }
# A process that is gone or a zombie has ended.
ended() { [ ! -e "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status"; }

# The lines of /proc/mounts that are not the mounts of storage partitions.
other_mounts() { grep -v '^/dev/sd' /proc/mounts; }

# setting NAME DEFAULT: the value of boxvm.NAME on the kernel command line
# (vm.py's --set or the scenario's "# set:" line), else DEFAULT.
setting() {
  local word
  for word in $(cat /proc/cmdline); do
    case $word in "boxvm.$1="*) echo "${word#boxvm.$1=}"; return ;; esac
  done
  echo "$2"
}
