#!/usr/bin/python3
"""Lists what in the .thumbnail folders under ROOT is no whole thumbnail.

    jpeg_whole.py ROOT...

A whole JPEG starts with FF D8, ends with FF D9 and has a frame header (SOFn)
that lies whole in the file before the scan starts. Every JPEG-named file in a
.thumbnail folder must be one; a thumbnail being made (.part.jpg, or jhead's
.part.jpg.t beside it) must not be left behind at all. Prints one line per
offender ("broken PATH: why" or "leftover PATH") and exits 1 if there is any.
"""
import os
import sys

SOF = set(range(0xC0, 0xD0)) - {0xC4, 0xC8, 0xCC}
PARTS = (".part.jpg", ".part.jpg.t")


def why_broken(data):
    if len(data) < 4 or data[:2] != b"\xff\xd8":
        return "no FF D8 at the start"
    if data[-2:] != b"\xff\xd9":
        return "no FF D9 at the end"
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            return "no marker at offset %d" % at
        marker = data[at + 1]
        if marker == 0xFF:  # fill byte
            at += 1
            continue
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if length < 2 or at + 2 + length > len(data):
            return "segment %02X at %d runs past the end" % (marker, at)
        if marker in SOF:
            if length < 8 or data[at + 9] == 0:
                return "frame header too short"
            width = int.from_bytes(data[at + 7:at + 9], "big")
            return None if width > 0 else "frame of width 0"
        if marker == 0xDA:
            return "scan before any frame header"
        at += 2 + length
    return "no frame header"


def main(roots):
    bad = 0
    for root in roots:
        for folder, dirs, files in os.walk(root):
            if os.path.basename(folder) != ".thumbnail":
                continue
            for name in sorted(files):
                path = os.path.join(folder, name)
                if name in PARTS:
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
