#!/bin/bash
# The default Wi-Fi settings lines (-g, -h) in the sandbox's /var/mibSetting.
. "$(dirname "$0")/lib.sh"
sb_new

settings=$SB/var/mibSetting
printf 'HW_WLAN0_MAC=00e04c000001\n' >"$settings"
sb_run boxtool -g 'SSID="ABCDEFGHIJKL"' 'Box-'
sb_run boxtool -g 'K="ab=cd=efg"' ''
sb_run boxtool -h 'pass phrase "q" $HOME \n\'
sb_run boxtool -h ''
sb_run boxtool -g 'SSID="0123456789"' 'My "Box" $x \y'
check_eq "the lines appended in order after the earlier one" 'HW_WLAN0_MAC=00e04c000001
DEF_WLAN0_SSID=Box-FGHIJKL
DEF_WLAN0_WSC_SSID=Box-FGHIJKL
DEF_WLAN0_SSID==cd=efg
DEF_WLAN0_WSC_SSID==cd=efg
DEF_WLAN0_WPA_PSK=pass phrase "q" $HOME \n\
DEF_WLAN0_WSC_PSK=pass phrase "q" $HOME \n\
DEF_WLAN0_WPA_PSK=
DEF_WLAN0_WSC_PSK=
DEF_WLAN0_SSID=My "Box" $x \y3456789
DEF_WLAN0_WSC_SSID=My "Box" $x \y3456789' "$(cat "$settings")"

before=$(cat "$settings")
for args in "-g" "-g SSID=\"ABCDEFGHIJKL\"" "-h" "-g SID=ABC P" "-g SSID_ABC=x P" "-g NOEQUALSIGN\"\" P"; do
  out=$(sb_run boxtool $args 2>&1); rc=$?
  check_eq "'$args' writes nothing and prints nothing" "0:" "$rc:$out"
done
check_eq "the file is as it was" "$before" "$(cat "$settings")"

out=$(sb_run boxtool -h $'x\nDEF_WLAN0_SSID=evil' 2>"$SB/err"); rc=$?
check_eq "a passphrase with a line feed: exit 0, no standard output" "0:" "$rc:$out"
check_eq "a passphrase with a line feed: one line on standard error" \
  "change_default_WPA_PW: line break in value" "$(cat "$SB/err")"
sb_run boxtool -h $'secret\r' 2>/dev/null
sb_run boxtool -g 'SSID="ABCDEFGHIJKL"' $'Box\nHW_WLAN0_MAC=0' 2>"$SB/err"
check_eq "a prefix with a line feed: one line on standard error" \
  "change_default_SSID: line break in value" "$(cat "$SB/err")"
sb_run boxtool -g $'SSID="ABCD\rFGHIJ"' 'Box-' 2>/dev/null
check_eq "values with line breaks wrote nothing" "$before" "$(cat "$settings")"

rm "$settings"
sb_run boxtool -h pw
check_eq "a missing settings file is created" "DEF_WLAN0_WPA_PSK=pw
DEF_WLAN0_WSC_PSK=pw" "$(cat "$settings")"

finish
