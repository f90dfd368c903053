#!/bin/bash
# The -3 reconciler in the sandbox, with real mounts whose source is a stand-in
# /dev/sdXN, a made-up /proc/partitions and a usbmount that really unmounts.
# Passes run one at a time (sb_paced); on the host, strace shows the re-reads.
. "$(dirname "$0")/lib.sh"
needs_preload "the vm_stick, vm_card and vm_soak scenarios"

fresh() {
  sb_cleanup
  sb_new
  sb_stub usbmount
  mkdir -p "${SB:?}/proc/sys/vm" "$SB/var/tmp/usb"
  : >"$SB/proc/sys/vm/drop_caches"
  listed
}
# The kernel's partition list: listed NAME...
listed() {
  { printf 'major minor  #blocks  name\n\n  31        0        512 mtdblock0\n'
    for name in "$@"; do printf '   8        0    7761920 %s\n' "$name"; done; } >"${SB:?}/proc/partitions"
}
# Readable stand-in nodes (cards of 4 KiB), made in the sandbox's own /dev as
# it starts: a stand-in laid in from $SB/dev would be a mount on /dev/sdX, and
# /proc/mounts would list it as one.
node() { for name in "$@"; do echo "head -c 4096 /dev/zero >/dev/$name" >>"${SB:?}/setup"; done; }
# A tmpfs with the source /dev/NAME on PATH, mounted as the sandbox starts.
mounted() { printf 'mkdir -p %q && mount -t tmpfs /dev/%q %q\n' "$2" "$1" "$2" >>"${SB:?}/setup"; }
# The folder removals tried, in name order.
removals() { grep -o 'rmdir(.*' "$SB/log/trace" | sed -E 's/\) +=/) =/' | LC_ALL=C sort; }
# What the between hook saw after pass K: seen K mounts|folders|calls.
seen() { cat "$SB/log/$1.$2"; }
snapshots='out=$SANDBOX_LOG/$1
awk '\''$2 ~ /^\/var\/(tmp|media)\// {print $1, $2}'\'' /proc/mounts >"$out.mounts"
LC_ALL=C ls -A /var/tmp/usb | xargs >"$out.folders"
cp "$SANDBOX_LOG/calls" "$out.calls"'

tracing=
[ -z "$BOX_EMU" ] && command -v strace >/dev/null && tracing=1
# The disks each pass re-read, "pass: letters", from the trace: the stand-in
# notes the end of each pass in log/pace. The re-reads are the opens of disks
# after the last test read (a disk is also opened before the test read of its
# partition, to have the kernel look for its medium).
rereads() {
  awk '/log\/pace"/ { pass++ }
       /openat\(AT_FDCWD, "\/dev\/sd[a-z][0-9]/ { disks[pass + 1] = "" }
       match($0, /openat\(AT_FDCWD, "\/dev\/sd[a-z]"/) { disks[pass + 1] = disks[pass + 1] substr($0, RSTART + RLENGTH - 2, 1) }
       END { for (p = 1; p <= pass; p++) print p ": " disks[p] }' "$SB/log/trace"
}

# --- The road of one medium: inserted and mounted, kept; pulled, released;
#     its empty folder removed.
fresh
listed sda sda1
node sda sda1
mounted sda1 /var/tmp/usb/sda1
{ echo "$snapshots"
  echo '# After the first pass the card is pulled: the kernel drops sda and sda1, the mount stays.'
  echo '[ "$1" = 1 ] && printf "major minor  #blocks  name\n\n" >/proc/partitions'
  echo true; } >"$SB/between"
SB_TRACE=${tracing:+openat,ioctl,rmdir,execve} sb_paced 3 -3
check_eq "-3 sleeps 5 seconds after each pass" "1 5
2 5
3 5" "$(cat "$SB/log/pace")"
check_eq "card in: the mount stays" "/dev/sda1 /var/tmp/usb/sda1" "$(seen 1 mounts)"
check_eq "card in: its folder stays" "sda1" "$(seen 1 folders)"
check_eq "card in: usbmount is not started" "" "$(seen 1 calls)"
check_eq "card in: the partition is test-read after a cache drop" "1" "$(cat "$SB/proc/sys/vm/drop_caches")"
check_eq "card pulled: usbmount releases sda1" "usbmount vorlank_umount sda1" "$(seen 2 calls)"
check_eq "card pulled: the mount is gone" "" "$(seen 2 mounts)"
check_eq "card pulled: no folder is removed in that pass" "sda1" "$(seen 2 folders)"
check_eq "next pass: the empty folder is removed, nothing more released" ":usbmount vorlank_umount sda1" \
  "$(seen 3 folders):$(seen 3 calls)"
if [ -n "$tracing" ]; then
  check_eq "re-reads: b to f while the card is in, a to f once it is pulled" "1: bcdef
2: abcdef
3: abcdef" "$(rereads)"
  check_eq "the read test opens sda1 in the first pass only" "1" "$(grep -c '"/dev/sda1"' "$SB/log/trace")"
  check_match "sda is asked to re-read its partition table" 'ioctl\([0-9]+, BLKRRPART' \
    "$(grep -A1 '"/dev/sda"' "$SB/log/trace" | grep -o 'ioctl(.*')"
  check_eq "only the empty folder is removed" 'rmdir("/var/tmp/usb/sda1") = 0' "$(removals)"
  check_match "usbmount is started directly, not through a shell" '^execve\("[^"]*/bin/usbmount", \["usbmount", "vorlank_umount", "sda1"\]' \
    "$(grep -o 'execve("[^"]*/bin/usbmount".*' "$SB/log/trace")"
fi

# --- The flag file: a pass touches nothing while it exists.
fresh
mounted sda1 /var/tmp/usb/sda1   # a pulled card, due for release
mkdir -p "$SB/var/tmp/usb/sdb1"  # an unused folder, due for removal
: >"$SB/var/tmp/mounting"
{ echo "$snapshots"; echo 'rm -f /var/tmp/mounting'; } >"$SB/between"
SB_TRACE=${tracing:+openat,ioctl,rmdir,execve} sb_paced 2 -3
check_eq "flag file: nothing is released" "" "$(seen 1 calls)"
check_eq "flag file: nothing is removed" "sda1 sdb1" "$(seen 1 folders)"
check_eq "flag file: no test read" "" "$(cat "$SB/proc/sys/vm/drop_caches")"
check_eq "without it, the next pass releases (and keeps the folders)" "usbmount vorlank_umount sda1:sda1 sdb1" \
  "$(seen 2 calls):$(seen 2 folders)"
if [ -n "$tracing" ]; then
  first=$(awk '/log\/pace"/ { exit } { print }' "$SB/log/trace")
  check_eq "flag file: no proc file, device or folder touched, no program started" "" \
    "$(grep -E '/proc/(partitions|mounts)|/dev/sd|rmdir|usbmount|"/bin/sh"' <<<"$first")"
fi

# --- Read tests: a short read releases, a failing read outside the mount
#     root does not; both disks are re-read in the same pass.
fresh
listed sda sda1 sdb sdb1 sdc sdc1
node sda sdb sdc sdc1
echo 'head -c 100 /dev/zero >/dev/sda1' >>"$SB/setup"  # reads short
echo 'mkdir /dev/sdb1' >>"$SB/setup"                   # reads fail
mounted sda1 /var/tmp/usb/sda1
mounted sdb1 /var/media/sdb1
mounted sdc1 /var/tmp/usb/sdc1
echo "$snapshots" >"$SB/between"
SB_TRACE=${tracing:+openat} sb_paced 1 -3
check_eq "a short read releases; a failed read outside the mount root does not" "usbmount vorlank_umount sda1" \
  "$(seen 1 calls)"
check_eq "the mounts left" "/dev/sdb1 /var/media/sdb1
/dev/sdc1 /var/tmp/usb/sdc1" "$(seen 1 mounts)"
[ -n "$tracing" ] && check_eq "both disks are re-read in the same pass, then d to f" "1: abdef" "$(rereads)"

# --- Folders under the mount root.
fresh
listed sda sda1
node sda sda1
mounted sda1 /var/tmp/usb/sda1
mkdir -p "$SB/var/tmp/usb/"{sda,.sdb1,sde1,sdf1/DCIM}
: >"$SB/var/tmp/usb/notes"
ln -s sde1 "$SB/var/tmp/usb/sdd1"
echo "$snapshots" >"$SB/between"
SB_TRACE=${tracing:+rmdir} sb_paced 1 -3
check_eq "only the empty unused folder goes" ".sdb1 notes sda sda1 sdd1 sdf1" "$(seen 1 folders)"
[ -n "$tracing" ] && check_eq "the removals tried" 'rmdir("/var/tmp/usb/sde1") = 0
rmdir("/var/tmp/usb/sdf1") = -1 ENOTEMPTY (Directory not empty)' "$(removals)"

# --- Two mounts without partition: one released a pass, the last listed first.
fresh
mounted sdx1 /var/tmp/usb/sdx1
mounted sdy1 /var/tmp/usb/sdy1
mkdir -p "$SB/var/tmp/usb/sdz1"
echo "$snapshots" >"$SB/between"
sb_paced 3 -3
check_eq "pass 1 releases the last one only and removes nothing" "usbmount vorlank_umount sdy1:sdx1 sdy1 sdz1" \
  "$(seen 1 calls):$(seen 1 folders)"
check_eq "pass 2 releases the other" "usbmount vorlank_umount sdy1
usbmount vorlank_umount sdx1:sdx1 sdy1 sdz1" "$(seen 2 calls):$(seen 2 folders)"
check_eq "pass 3 removes the empty folders" "" "$(seen 3 folders)"

# --- Folder names with a blank, which /proc/mounts writes as "\040": a card
#     in use keeps its folder, and an unreadable one is released by the
#     folder's own name.
fresh
listed sda sda1
node sda sda1
mounted sda1 '/var/tmp/usb/card a1'
mkdir -p "$SB/var/tmp/usb/sdb1"
{ echo "$snapshots"
  echo '# After the first pass the card fails its reads.'
  echo '[ "$1" = 1 ] && rm /dev/sda1 && mkdir /dev/sda1'
  echo true; } >"$SB/between"
SB_TRACE=${tracing:+rmdir} sb_paced 3 -3
check_eq "card in: the mount stays, listed with its blank escaped" '/dev/sda1 /var/tmp/usb/card\040a1' "$(seen 1 mounts)"
check_eq "card in: usbmount is not started" "" "$(seen 1 calls)"
check_eq "unreadable: usbmount releases the folder by its name" 'usbmount vorlank_umount card\ a1' "$(seen 2 calls)"
check_eq "unreadable: the mount is gone" "" "$(seen 2 mounts)"
check_eq "next pass: its empty folder is removed" "" "$(seen 3 folders)"
[ -n "$tracing" ] && check_eq "the removals tried: the unused folder, and the released one once empty" \
  'rmdir("/var/tmp/usb/card a1") = 0
rmdir("/var/tmp/usb/sdb1") = 0' "$(removals)"

# --- Pulled media: one on a folder with a blank is released, once, and the
#     other in the next pass.
fresh
mounted sdx1 /var/tmp/usb/sdx1
mounted sdy1 '/var/tmp/usb/my disk'
echo "$snapshots" >"$SB/between"
sb_paced 3 -3
check_eq "pass 1 releases the one listed last, by its folder's name" 'usbmount vorlank_umount my\ disk:/dev/sdx1 /var/tmp/usb/sdx1' \
  "$(seen 1 calls):$(seen 1 mounts)"
check_eq "pass 2 releases the other" 'usbmount vorlank_umount my\ disk
usbmount vorlank_umount sdx1:' "$(seen 2 calls):$(seen 2 mounts)"
check_eq "pass 3 removes the empty folders and releases nothing more" ":2" "$(seen 3 folders):$(wc -l <"$SB/log/3.calls")"

# --- A folder name is handed to usbmount as it is, never to a shell.
fresh
sb_stub reboot
mounted sdq1 '/var/tmp/usb/sdq1;reboot;$(reboot)`reboot`'
sb_paced 1 -3
check_eq "usbmount gets the whole folder name, unchanged, and nothing in it runs" \
  'usbmount vorlank_umount sdq1\;reboot\;\$\(reboot\)\`reboot\`' "$(sb_calls)"

# --- Re-read lists: no storage, an unmounted partition, a disk g.
if [ -n "$tracing" ]; then
  fresh
  node sdg1
  cat >"$SB/between" <<'HOOK'
parts() { { printf 'major minor  #blocks  name\n\n'; for n; do printf '   8  0  7761920 %s\n' "$n"; done; } >/proc/partitions; }
case $1 in
  1) parts sdc sdc1 ;;
  2) parts sdg sdg1 ;;
  3) mkdir -p /var/tmp/usb/sdg1 && mount -t tmpfs /dev/sdg1 /var/tmp/usb/sdg1 ;;
esac
HOOK
  SB_TRACE=openat sb_paced 4 -3
  check_eq "re-reads: no storage; sdc1 unmounted; sdg1 unmounted; sdg1 mounted" "1: abcdef
2: cabdef
3: gabcdef
4: abcdef" "$(rereads)"
fi

finish
