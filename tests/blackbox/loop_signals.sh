#!/bin/bash
# The endless loops end on SIGTERM and SIGINT whatever their parent ignored
# or blocked: an init script run from a shell that ignores TERM, or a loop
# started as a shell's background job (which ignores INT), must still be
# stoppable. A one-shot job keeps what its caller chose.
. "$(dirname "$0")/lib.sh"
sb_new
sb_stub webs

# The launcher ignores and blocks both signals, as such a parent leaves them,
# starts the job, sends it SIG after a second and reports how it ended
# ("signal N", "exit N", or "alive" when it is still there 5 s later, after
# which it is killed).
cat >"$SB/launch.py" <<'PY'
import os, signal, subprocess, sys, time
sig = getattr(signal, sys.argv[1])
for s in (signal.SIGTERM, signal.SIGINT):
    signal.signal(s, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
job = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL)
time.sleep(1)
job.send_signal(sig)
try:
    rc = job.wait(5)
    print("signal %d" % -rc if rc < 0 else "exit %d" % rc)
except subprocess.TimeoutExpired:
    job.kill()
    job.wait()
    print("alive")
PY

for sw in -3 -f -c -j; do
  for sig in SIGTERM SIGINT; do
    num=$(python3 -c "import signal; print(int(signal.$sig))")
    check_eq "boxtool $sw ends on $sig though its parent ignored and blocked it" "signal $num" \
      "$(sb_run python3 "$SB/launch.py" "$sig" boxtool "$sw")"
  done
done

# A one-shot job that outlasts the signal: -rb waits 3 s before the reboot.
sb_stub reboot
check_eq "the one-shot -rb keeps the ignored SIGTERM and runs to its end" "exit 0" \
  "$(sb_run python3 "$SB/launch.py" SIGTERM boxtool -rb)"
check_eq "and then reboots" "reboot" "$(sb_calls | grep -x reboot)"
finish
