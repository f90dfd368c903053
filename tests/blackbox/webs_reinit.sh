#!/bin/bash
# The pid-file restart (-o) against the stand-in webs and the machine's own
# killall and rm.
. "$(dirname "$0")/webs_lib.sh"
webs_new a

# The server that -o starts keeps its standard output: -o writes to a file.
out=$(sb_run bash -c '
  reinit() { boxtool -o >/var/out; printf "[%s]%s\n" "$1" "$(cat /var/out)"; }
  webs & sb-await "^start 1 "
  for c in missing empty abc 0 1 -5 "- 7" 1.5; do
    case $c in
      missing) rm -f /var/run/webs.pid ;;
      empty) : >/var/run/webs.pid ;;
      *) printf "%s\n" "$c" >/var/run/webs.pid ;;
    esac
    reinit "$c"
  done
  sleep 0.3
  printf "2\n" >/var/run/webs.pid
  reinit 2
  sb-await "^start 2 " && echo "pid file: $(cat /var/run/webs.pid)"
  printf "  %s \n" "$(cat /var/run/webs.pid)" >/var/run/webs.pid
  reinit own
  sb-await "^start 3 " && echo "pid file: $(cat /var/run/webs.pid)"
')
pid() { webs_events start | sed -n "s/^$1 //p"; }
check_eq "-o restarts webs only for a pid of 2 or more" "[missing]
[empty]
[abc]
[0]
[1]
[-5]
[- 7]
[1.5]
[2]reinit webs 
pid file: $(pid 2)
[own]reinit webs 
pid file: $(pid 3)" "$out"
check_eq "-o stops the old server by name, then a new one starts" \
  "start 1 term 1 start 2 term 2 start 3" "$(webs_log | awk '{printf "%s%s %s", s, $1, $2; s=" "}')"

finish
