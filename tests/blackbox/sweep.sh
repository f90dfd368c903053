#!/bin/bash
# The -f sweeper in the sandbox, with real mounts under /var/tmp/usb. The
# sandbox's mount list begins with this machine's own mounts; filler mounts
# make sure the test's mounts lie beyond its first 2048 bytes, where the
# sweeper does not look, so only the kernel keeps those folders.
. "$(dirname "$0")/lib.sh"
needs_preload "the vm_stick and vm_soak scenarios"
sb_new

long=$(printf 'n%.0s' $(seq 40))
{
  for i in $(seq 30); do echo "mkdir -p /var/fill/$i && mount -t tmpfs fill /var/fill/$i"; done
  echo 'mkdir -p /var/tmp/usb/sda1 /var/tmp/usb/web /var/tmp/usb/abcdefghijklmnopqr'
  echo 'mount -t tmpfs /dev/sda1 /var/tmp/usb/sda1'
  echo 'mount -t tmpfs //nas/share /var/tmp/usb/web'
  echo 'mount -t tmpfs /dev/sdb2 /var/tmp/usb/abcdefghijklmnopqr'
} >"$SB/setup"
mkdir -p "$SB/var/tmp/usb/"{sdb1,.sdc1,sdd1/DCIM,"$long",abcdefghijklmnopqrstuvwxyz}
: >"$SB/var/tmp/usb/notes"
ln -s sdb1 "$SB/var/tmp/usb/sde1"
: >"$SB/var/tmp/mounting"  # the sweeper does not look at it
cat >"$SB/between" <<'HOOK'
out=$SANDBOX_LOG/$1
LC_ALL=C ls -A /var/tmp/usb | xargs >"$out.folders"
awk '$2 ~ /^\/var\/tmp\/usb\// {print $2}' /proc/mounts | xargs >"$out.mounts"
head -c 2048 /proc/mounts | grep -c /var/tmp/usb >"$out.seen"
HOOK

tracing=
[ -z "$BOX_EMU" ] && command -v strace >/dev/null && tracing=1
SB_TRACE=${tracing:+rmdir,openat} sb_paced 2 -f
check_eq "-f sleeps 3 seconds after each cycle" "1 3
2 3" "$(cat "$SB/log/pace")"
check_eq "the test's mounts lie beyond the first 2048 bytes of the mount list" "0" "$(cat "$SB/log/1.seen")"
check_eq "one cycle removes the empty unused folders, long names too" \
  ".sdc1 abcdefghijklmnopqr notes sda1 sdd1 sde1 web" "$(cat "$SB/log/1.folders")"
check_eq "the mounted folders stay mounted" "/var/tmp/usb/sda1 /var/tmp/usb/web /var/tmp/usb/abcdefghijklmnopqr" \
  "$(cat "$SB/log/1.mounts")"
check_eq "the second cycle changes nothing" "$(cat "$SB/log/1.folders")" "$(cat "$SB/log/2.folders")"
if [ -n "$tracing" ]; then
  cycle() { awk -v want="$1" '/log\/pace"/ { n++; next } n + 1 == want' "$SB/log/trace" | grep -o 'rmdir(.*' |
    sed -E 's/\) +=/) =/' | LC_ALL=C sort; }
  check_eq "cycle 1 tries every folder it does not see mounted, by its whole name" \
    "rmdir(\"/var/tmp/usb/abcdefghijklmnopqr\") = -1 EBUSY (Device or resource busy)
rmdir(\"/var/tmp/usb/abcdefghijklmnopqrstuvwxyz\") = 0
rmdir(\"/var/tmp/usb/$long\") = 0
rmdir(\"/var/tmp/usb/sda1\") = -1 EBUSY (Device or resource busy)
rmdir(\"/var/tmp/usb/sdb1\") = 0
rmdir(\"/var/tmp/usb/sdd1\") = -1 ENOTEMPTY (Directory not empty)
rmdir(\"/var/tmp/usb/web\") = -1 EBUSY (Device or resource busy)" "$(cycle 1)"
  check_eq "cycle 2 tries the mounted and the full folders again" \
    "rmdir(\"/var/tmp/usb/abcdefghijklmnopqr\") = -1 EBUSY (Device or resource busy)
rmdir(\"/var/tmp/usb/sda1\") = -1 EBUSY (Device or resource busy)
rmdir(\"/var/tmp/usb/sdd1\") = -1 ENOTEMPTY (Directory not empty)
rmdir(\"/var/tmp/usb/web\") = -1 EBUSY (Device or resource busy)" "$(cycle 2)"
  check_eq "-f touches no device and no partition list" "" \
    "$(grep -E '"/dev/sd|/proc/partitions|/var/tmp/mounting' "$SB/log/trace")"
fi

# Without a mount root a cycle only reads the mount list.
rm -rf "${SB:?}/var/tmp/usb" "$SB/setup" "$SB/between"
SB_TRACE=${tracing:+rmdir,openat} sb_paced 2 -f
check_eq "without a mount root: cycles go on" "1 3
2 3" "$(cat "$SB/log/pace")"
[ -n "$tracing" ] && check_eq "without a mount root: no removal" "" "$(grep rmdir "$SB/log/trace")"

finish
