#!/bin/bash
# The process-id print (-d) over the listing of the machine's own ps.
. "$(dirname "$0")/webs_lib.sh"
webs_new a

out=$(sb_run bash -c '
  webs & sb-await "^start 1 "
  boxtool -d webs
  boxtool -d nosuch
  boxtool -d
  boxtool -d " " extra
')
pid=$(webs_events start | cut -d' ' -f2)
check_eq "-d prints the pattern and the id of the first matching line, 0 when none" "webs PID:$pid
nosuch PID:0
  PID:1" "$out"
check "-d leaves the listing in /var/ps" grep -q ' webs$' "$SB/var/ps"
check "the listing begins with a header, which the blank matched first" grep -q '^ *PID ' <(head -1 "$SB/var/ps")

finish
