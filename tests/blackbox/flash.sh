#!/bin/bash
# The six region copies between stand-ins of the first flash partition and the
# backup partition, read back byte by byte, and the flush request of -8.
. "$(dirname "$0")/lib.sh"
sb_new

part=$SB/var/part.img
backup=$SB/var/backup.img
# 192 KiB of the first partition and 64 KiB of the backup partition, every
# offset with its own byte and the two partitions unlike each other.
python3 - "$part" "$backup" <<'PY'
import sys
def image(size, seed):
    return bytes((i * 31 + (i >> 8) * 7 + seed) & 0xff for i in range(size))
open(sys.argv[1], "wb").write(image(0x30000, 1))
open(sys.argv[2], "wb").write(image(0x10000, 101))
PY

fresh() {
  cp "$part" "$SB/dev/mtdblock0"
  cp "$backup" "$SB/dev/mtdblock2"
}

# expect IMAGE OFFSET SOURCE FROM SIZE: IMAGE with SIZE bytes of SOURCE at FROM put at OFFSET.
expect() {
  python3 - "$@" "$SB/var/expected" <<'PY'
import sys
image, at, source, frm, size, out = sys.argv[1:]
at, frm, size = int(at, 0), int(frm, 0), int(size, 0)
data = bytearray(open(image, "rb").read())
data[at:at + size] = open(source, "rb").read()[frm:frm + size]
open(out, "wb").write(data)
PY
  echo "$SB/var/expected"
}

same() { cmp -s "$1" "$2"; }

while read -r switch name from to size; do
  fresh
  out=$(sb_run boxtool "$switch"; echo .)
  check_eq "$switch prints its success line and an empty line" \
    "$name:Write to backup partition successful.

." "$out"
  check "$switch puts exactly its region at $to of the backup partition" same "$(expect "$backup" "$to" "$part" "$from" "$size")" "$SB/dev/mtdblock2"
  check "$switch leaves the first partition alone" same "$part" "$SB/dev/mtdblock0"
done <<'TABLE'
-h2b hw2backup 0x6000 0x0000 0x2000
-d2b def2backup 0x8000 0x2000 0x4000
-c2b cur2backup 0xC000 0x6000 0x4000
TABLE

while read -r switch name from to size; do
  fresh
  out=$(sb_run boxtool "$switch"; echo .)
  check_eq "$switch prints its success line and an empty line" "$name:Write partition successful.

." "$out"
  check "$switch puts exactly its region back at $to of the first partition" same "$(expect "$part" "$to" "$backup" "$from" "$size")" "$SB/dev/mtdblock0"
  check "$switch leaves the backup partition alone" same "$backup" "$SB/dev/mtdblock2"
done <<'TABLE'
-b2h backup2hw 0x0000 0x6000 0x2000
-b2d backup2def 0x2000 0x8000 0x4000
-b2c backup2cur 0x6000 0xC000 0x4000
TABLE

fresh
for s in -c2b -h2b -d2b; do sb_run boxtool "$s" >/dev/null; done
check "after the three backups the backup partition holds hw, def and cur back to back" \
  same "$(expect "$backup" 0 "$part" 0x6000 0xA000)" "$SB/dev/mtdblock2"
# The settings are lost; the three restores bring them back.
cp "$SB/dev/mtdblock2" "$SB/var/saved"
python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[0x6000:0x10000] = b"\xff" * 0xA000; open(sys.argv[1], "wb").write(d)' "$SB/dev/mtdblock0"
for s in -b2h -b2d -b2c; do sb_run boxtool "$s" >/dev/null; done
check "the three restores bring the first partition back" same "$part" "$SB/dev/mtdblock0"

# Failures: one line each, and the destination as it was.
fresh
rm "$SB/dev/mtdblock2"
check_eq "-h2b without the backup partition" "hw2backup:Open mtdblock2 error." "$(sb_run boxtool -h2b)"
check_eq "-b2c without the backup partition" "backup2cur:Open mtdblock2 error." "$(sb_run boxtool -b2c)"
check "-b2c without the backup partition leaves the first partition alone" same "$part" "$SB/dev/mtdblock0"
fresh
rm "$SB/dev/mtdblock0"
check_eq "-d2b without the first partition" "def2backup:Open mtdblock0 error." "$(sb_run boxtool -d2b)"
check_eq "-b2d without the first partition" "backup2def:Open mtdblock0 error." "$(sb_run boxtool -b2d)"
check "the backup partition is left alone" same "$backup" "$SB/dev/mtdblock2"

# A first partition that ends 16 bytes into cur: the region can't be read whole.
fresh
head -c $((0xC010)) "$part" >"$SB/dev/mtdblock0"
check_eq "-c2b from a partition that ends inside cur" "cur2backup:read error." "$(sb_run boxtool -c2b)"
check "a region read short is not written" same "$backup" "$SB/dev/mtdblock2"
# A backup partition that ends inside def.
fresh
head -c $((0x3000)) "$backup" >"$SB/dev/mtdblock2"
check_eq "-b2d from a backup that ends inside def" "backup2def:read BACKUP error." "$(sb_run boxtool -b2d)"
check "a backup read short is not written" same "$part" "$SB/dev/mtdblock0"

# A backup partition that takes no data.
fresh
rm "$SB/dev/mtdblock2" && ln -s /dev/full "$SB/dev/mtdblock2"
check_eq "-h2b to a partition that takes nothing" "hw2backup:wr error." "$(sb_run boxtool -h2b)"
rm "$SB/dev/mtdblock2"

# What the kernel is asked, seen from its side. (Under the emulator strace
# would show the emulator's calls.)
if [ -z "$BOX_EMU" ] && command -v strace >/dev/null; then
  # Without the pid, the working folder and the descriptor numbers, which depend on the caller.
  tidy() { sed -E 's/^[0-9]+ +//; s/AT_FDCWD<[^>]*>/AT_FDCWD/; s/ +=/ =/; s/[0-9]+</#</g'; }
  fresh
  sb_run strace -qq -y -e trace=openat,write,fsync,close -o /var/trace boxtool -d2b >/dev/null
  calls=$(grep -E '/dev/mtdblock|write\(1' "$SB/var/trace" | tidy | sed -E 's/^(write\([^,]*), "[^"]*"(\.\.\.)?, /\1, ..., /')
  check_eq "-d2b writes the region, syncs it, closes both and only then reports" \
    'openat(AT_FDCWD, "/dev/mtdblock0", O_RDONLY|O_NONBLOCK|O_CLOEXEC) = #</dev/mtdblock0>
openat(AT_FDCWD, "/dev/mtdblock2", O_RDWR|O_CLOEXEC) = #</dev/mtdblock2>
write(#</dev/mtdblock2>, ..., 16384) = 16384
fsync(#</dev/mtdblock2>) = 0
close(#</dev/mtdblock2>) = 0
close(#</dev/mtdblock0>) = 0
write(#</dev/null>, ..., 50) = 50' "$calls"

  out=$(sb_run strace -qq -y -e trace=openat,ioctl,close -o /var/trace boxtool -8)
  check_eq "-8 prints nothing" "" "$out"
  check_eq "-8 asks for the flush of /dev/mtdblock0 opened read-only and non-blocking" \
    'openat(AT_FDCWD, "/dev/mtdblock0", O_RDONLY|O_NONBLOCK|O_CLOEXEC) = #</dev/mtdblock0>
ioctl(#</dev/mtdblock0>, BLKFLSBUF) = -1 ENOTTY (Inappropriate ioctl for device)
close(#</dev/mtdblock0>) = 0' "$(grep '/dev/mtdblock0' "$SB/var/trace" | tidy)"
fi
rm -f "$SB/dev/mtdblock0"
check_eq "-8 without the node prints nothing" "" "$(sb_run boxtool -8)"

finish
