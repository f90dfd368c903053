#!/bin/bash
# The switch table from outside: unknown switches, the media folders, the
# delayed reboot and the one-time initialisation.
. "$(dirname "$0")/lib.sh"
sb_new
sb_stub reboot vorlank

for args in "" "-x" "--help" "-3.2" "-b2" "-onetime" "-B"; do
  out=$(sb_run boxtool $args 2>&1); rc=$?
  check_eq "'boxtool $args' prints nothing and exits 0" "0:" "$rc:$out"
done
check_eq "no unknown switch started a program" "" "$(sb_calls)"

mkdir -p "$SB/var/m/Photos"
sb_run boxtool -b /var/m extra operands
check_eq "-b makes the three missing media folders beside an existing one" \
  "Documents Music Photos Videos" "$(cd "$SB/var/m" && echo *)"

sb_run boxtool -b
check_eq "-b without its base folder makes nothing" "m run tmp" "$(ls "$SB/var" | sort | xargs)"

# base/Documents must fit 199 characters: 189 for the base is the most.
fits=/var/$(printf 'x%.0s' $(seq 184))
long=/var/$(printf 'y%.0s' $(seq 185))
mkdir -p "$SB$fits" "$SB$long"
sb_run boxtool -b "$fits"
sb_run boxtool -b "$long"
check_eq "-b with a base of 189 characters makes its folders" "Documents Music Photos Videos" "$(ls "$SB$fits" | xargs)"
check_eq "-b with a base too long for whole paths makes nothing" "" "$(ls "$SB$long")"

start=$(date +%s)
sb_run boxtool -rb
check_eq "-rb runs reboot" "reboot" "$(sb_calls)"
check "-rb waits 3 seconds first" [ $(( $(date +%s) - start )) -ge 3 ]

: >"$SB/log/calls"
cat >"$SB/bin/vorlank" <<'STUB'
#!/bin/bash
"${0%/*}/record-as" vorlank "$@"
sleep 5
touch "$SANDBOX_LOG/vorlank-done"
STUB
chmod +x "$SB/bin/vorlank"
start=$(date +%s)
out=$(sb_run bash -c 'boxtool -onetime_init; sleep 0.5')
check_eq "-onetime_init prints its line" "===onetime_init===" "$out"
check_eq "-onetime_init starts vorlank -c" "vorlank -c" "$(sb_calls)"
check "-onetime_init does not wait for vorlank" [ $(( $(date +%s) - start )) -lt 4 ]

finish
