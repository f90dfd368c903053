#!/usr/bin/python3
"""Lists what in the .thumbnail folders under ROOT is no whole thumbnail.

    jpeg_whole.py ROOT...

A whole JPEG starts with FF D8, has whole segments up to its first scan with
one frame header (SOFn) among them, and has FF D9 after the scan start in its
last 512 bytes (some cameras pad their thumbnails a little; coded scan data
never holds FF D9, so a file cut short has none there). Every JPEG-named file
in a .thumbnail folder must be one; a thumbnail being made (.partPID.jpg, or
jhead's .partPID.jpg.t beside it) must not be left behind at all. Prints one
line per offender ("broken PATH: why" or "leftover PATH") and exits 1 if there
is any.
"""
import os
import re
import sys

SOF = set(range(0xC0, 0xD0)) - {0xC4, 0xC8, 0xCC}
PART = re.compile(r"^\.part[0-9]+\.jpg(\.t)?$")
TAIL = 512


def why_broken(data):
    if len(data) < 4 or data[:2] != b"\xff\xd8":
        return "no FF D8 at the start"
    at, framed = 2, False
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            return "no marker at offset %d" % at
        marker = data[at + 1]
        if marker == 0xFF:  # fill byte
            at += 1
            continue
        if marker == 0xD9:
            return "end marker before the scan"
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if length < 2 or at + 2 + length > len(data):
            return "segment %02X at %d runs past the end" % (marker, at)
        if marker in SOF:
            if framed:
                return "two frame headers"
            components = data[at + 9] if length >= 8 else 0
            width = int.from_bytes(data[at + 7:at + 9], "big")
            if length < 8 or components == 0 or width == 0 or length != 8 + 3 * components:
                return "frame header unreadable"
            framed = True
        if marker == 0xDA:
            if not framed:
                return "scan before any frame header"
            scan = at + 2 + length
            if b"\xff\xd9" not in data[max(scan, len(data) - TAIL):]:
                return "no FF D9 at the end"
            return None
        at += 2 + length
    return "no scan"


def main(roots):
    bad = 0
    for root in roots:
        for folder, dirs, files in os.walk(root):
            if os.path.basename(folder) != ".thumbnail":
                continue
            for name in sorted(files):
                path = os.path.join(folder, name)
                if PART.match(name):
                    print("leftover %s" % path)
                    bad += 1
                elif name.lower().endswith((".jpg", ".jpeg")) and not name.startswith("."):
                    with open(path, "rb") as f:
                        why = why_broken(f.read())
                    if why:
                        print("broken %s: %s" % (path, why))
                        bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
