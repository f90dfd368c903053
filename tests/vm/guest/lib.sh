# Helpers of the test machine's scenarios (busybox sh).
#
#   host unplug stick                 # ask the host to act, wait for its "ok"
#   wait_until 30 "sda1 is listed" grep -q sda1 /proc/partitions
#   check_eq "what" "expected" "actual"; check "what" CMD...
#   skip "why"                        # ends the scenario as skipped
# Output goes to the serial console, which the host keeps as the log.
passed=${passed:-0}
failed=${failed:-0}

say() { echo "@@ $*"; }

# The kernel modules of kit/deps/TOP, each loaded once, TOP last with PARAMS.
load_modules() {
  local top ko name
  for top in "$@"; do
    while read -r ko; do
      name=${ko%.ko}
      name=$(echo "$name" | tr - _)
      [ -d "/sys/module/$name" ] && continue
      insmod "/vm/modules/$ko" || say "insmod $ko failed"
    done <"/vm/deps/$top"
  done
}

# load_module_with TOP PARAM...: TOP's dependencies, then TOP with PARAMs.
load_module_with() {
  local top=$1 ko name
  shift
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

# wait_until SECONDS WHAT CMD...: polls CMD (every 0.1 s) until it succeeds;
# a failure after SECONDS.
wait_until() {
  local limit=$(($1 * 10)) what=$2 n=0
  shift 2
  while ! "$@" >/dev/null 2>&1; do
    n=$((n + 1))
    if [ "$n" -ge "$limit" ]; then
      fail "$what (not within $((limit / 10)) s)"
      return 1
    fi
    sleep 0.1
  done
  pass "$what ($(awk "BEGIN{print $n/10}") s)"
}

pass() { passed=$((passed + 1)); echo "ok - $1"; }
fail() { failed=$((failed + 1)); echo "FAIL - $1"; }

check_eq() {
  if [ "$2" = "$3" ]; then pass "$1"; else
    fail "$1"
    echo "    expected: $(printf '%s' "$2" | tr '\n' '|')"
    echo "    actual:   $(printf '%s' "$3" | tr '\n' '|')"
  fi
}

check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

skip() {
  say "SKIP: $*"
  printf 'skip %s\n' "$*" >&3
  exit 77
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

listed() { grep -Eq " $1\$" /proc/partitions; }
mounted_on() { grep -q " $1 " /proc/mounts; }
