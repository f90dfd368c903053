#!/bin/bash
# The close-files request (-i) as the stand-in webs receives it.
. "$(dirname "$0")/webs_lib.sh"
webs_new s
long=$(printf 'n%.0s' $(seq 81))

out=$(sb_run bash -c '
  webs & sb-await "^start 1 "
  boxtool -i abcd extra
  boxtool -i "$0"
  boxtool -i "$0"n
  boxtool -i "a b"
  boxtool -i "$(printf "a\tb")"
  boxtool -i "$(printf "ab\r\nHost: x")"
  boxtool -i
  boxtool -i usb/sda1.x
  sb-await "^req 1 2 " || echo "missing requests"
  sleep 0.5
' "$long")
check_eq "-i prints nothing" "" "$out"
hex() { printf 'GET /WEBS_FILES_CLOSE.%s.vorlankcmd HTTP/1.1\r\n\r\n' "$1" | od -An -v -tx1 | tr -d ' \n'; }
check_eq "-i sends the request for names of 4 and 81 characters and with slashes, nothing else" \
  "0 $(hex abcd)
1 $(hex "$long")
2 $(hex usb/sda1.x)" "$(webs_events req | sed 's/^1 //' | sort -n)"
check_eq "-i requests are 50 and 127 bytes" "50 127" \
  "$(webs_events req | sort -k2n | head -2 | awk '{printf "%s%d", s, length($3) / 2; s=" "}')"
check_eq "-i opens no connection for a refused name" "3" "$(webs_log | grep -c '^conn ')"

out=$(sb_run boxtool -i abcd 2>&1); rc=$?
check_eq "-i with nothing listening prints nothing and exits 0" "0:" "$rc:$out"

finish
