#!/bin/bash
# The link gate (-1) against a preloaded stand-in wireless driver.
. "$(dirname "$0")/lib.sh"
needs_preload "the vm_linkgate scenario (a mac80211_hwsim radio)"
: "${WL_STANDIN:?set WL_STANDIN to the stand-in wireless driver}"
sb_new
sb_stub cmd
export WL_STANDIN_STATES="$SB/log/states" WL_STANDIN_LOG="$SB/log/asked"

# gate "STATES" ARG...: runs -1 ARG... with the interfaces listed in STATES.
gate() {
  printf '%s' "$1" >"$WL_STANDIN_STATES"
  shift
  : >"$WL_STANDIN_LOG"
  : >"$SB/log/calls"
  sb_preload "$WL_STANDIN" boxtool -1 "$@"
}
asked() { cat "$WL_STANDIN_LOG"; }

for state in 0 1 2 3 4 5 6 132 255; do
  expected="cmd a b"
  [ "$state" = 4 ] && expected=""
  out=$(gate "wlan0 $state" wlan0 0 cmd a b 2>&1); rc=$?
  check_eq "one interface in state $state: exit 0, nothing printed" "0:" "$rc:$out"
  check_eq "one interface in state $state: the command runs unless connected" "$expected" "$(sb_calls)"
  gate "wlan0 0
wlan1 $state" wlan0_wlan1 0 cmd a b
  check_eq "second of two in state $state: the command runs unless connected" "$expected" "$(sb_calls)"
done
check_eq "both requests for each name, with a 44-byte buffer and flags 0" "[wlan0] name
[wlan0] state 44 0
[wlan1] name
[wlan1] state 44 0" "$(asked)"

gate "wlan0 4
wlan1 0" wlan0_wlan1 0 cmd
check_eq "a connected first interface: the second is never asked" "[wlan0] name
[wlan0] state 44 0" "$(asked)"
check_eq "a connected first interface: nothing runs" "" "$(sb_calls)"

gate "wlan1 4
wlan1_x 0" wlan0_wlan1_x 0 cmd
check_eq "a second \"_\" belongs to the second name" "[wlan0] name
[wlan1_x] name
[wlan1_x] state 44 0" "$(asked)"
check_eq "wlan1_x not connected: the command runs" "cmd" "$(sb_calls)"

gate "wlan1 4" _wlan1 0 cmd
check_eq "a list beginning with \"_\": an empty name, then the second" "[] name
[wlan1] name
[wlan1] state 44 0" "$(asked)"
check_eq "a list beginning with \"_\": the second is connected" "" "$(sb_calls)"
gate "wlan1 3" wlan1_ 0 cmd
check_eq "a list ending with \"_\": the name, then an empty one" "[wlan1] name
[wlan1] state 44 0
[] name" "$(asked)"
check_eq "a list ending with \"_\": nothing connected, the command runs" "cmd" "$(sb_calls)"

gate "eth0 -" eth0_wlan9 0 cmd
check_eq "no link-state answer, no such interface: both asked" "[eth0] name
[eth0] state 44 0
[wlan9] name" "$(asked)"
check_eq "no link-state answer, no such interface: the command runs" "cmd" "$(sb_calls)"

gate "abcdefghijklmnopq 4" abcdefghijklmnopqrst 0 cmd
check_eq "a long name is cut to the name field's 16 characters" "[abcdefghijklmnop] name" "$(asked)"

# The line goes to the shell as joined: each word and one blank. The shell
# shows its own command line.
out=$(gate "wlan0 0" wlan0 0 tr "'\\0'" "'|'" '</proc/$$/cmdline;' echo)
check_eq "the shell's command line: the words each followed by one blank" \
  "sh|-c|tr '\\0' '|' </proc/\$\$/cmdline; echo |" "$out"
gate "wlan0 0" wlan0 0 cmd 'x y;' cmd '$((6*7))'
check_eq "the shell splits and expands the line like a typed one" "cmd x y
cmd 42" "$(sb_calls)"

out=$(gate "wlan0 0" wlan0 0 2>&1); rc=$?
check_eq "no command words: the empty line runs as nothing" "0:" "$rc:$out"
check_eq "no command words: the interface was still asked" "[wlan0] name
[wlan0] state 44 0" "$(asked)"

w494=$(printf 'x%.0s' $(seq 494))
gate "wlan0 0" wlan0 0 cmd "$w494"
check_eq "a line of 499 characters runs" "cmd $w494" "$(sb_calls)"
gate "wlan0 0" wlan0 0 cmd "${w494}x"
check_eq "a line of 500 characters runs nothing" "" "$(sb_calls)"

for args in "" "wlan0"; do
  out=$(gate "wlan0 0" $args 2>&1); rc=$?
  check_eq "-1 '$args': nothing asked, nothing run, exit 0" "0:::" "$rc:$out:$(asked):$(sb_calls)"
done

start=$(date +%s)
SB_TIMEOUT=30 gate "wlan0 0" wlan0 -5 cmd
check_eq "a negative delay: no wait, the command runs" "cmd" "$(sb_calls)"
check "a negative delay does not wait" [ $(( $(date +%s) - start )) -lt 10 ]

start=$(date +%s)
gate "wlan0 0" wlan0 3 cmd &
sleep 1.5
check_eq "during the delay no interface has been asked" "" "$(asked)"
wait
check "the delay of 3 seconds was waited" [ $(( $(date +%s) - start )) -ge 3 ]
check_eq "after the delay: asked, and the command ran" "[wlan0] name
[wlan0] state 44 0
cmd" "$(asked; sb_calls)"

finish
