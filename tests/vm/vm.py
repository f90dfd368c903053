#!/usr/bin/env python3
"""Runs one scenario of tests/vm/guest/scenarios on the test machine.

    tests/vm/vm.py --image build/vm [--source .] [--keep DIR] [--limit S]
                   [--set NAME=VALUE]... SCENARIO

Boots the Debian kernel of build-image under QEMU (software emulation) with
the media the scenario names in its "# media:" line (DEVICE, or DEVICE=IMAGE
for a device that holds IMAGE.img of build-image rather than stick.img), and
answers the
requests the guest sends on its second serial port ("unplug stick",
"eject card", ...) over QMP. The first serial port, the console, is kept in
DIR/console.log. Exit status: 0 passed, 1 failed, 77 skipped (a switch the
scenario needs, named in its "# needs:" line, is not in boxtool yet).

A scenario's "# set: NAME=VALUE..." line and --set reach the guest as
boxvm.NAME=VALUE on the kernel command line (--set wins). Its "# limit:"
line raises the time for the whole run: "# limit: 600", or
"# limit: 60 + 20 * cycles" for a base and so many seconds per unit of a
setting. --limit overrides both.
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BOOT_LIMIT = 120      # seconds until the guest's first word on the line
SCENARIO_LIMIT = 240  # seconds for the whole run
ANSWER_LIMIT = 30     # seconds for one QMP exchange


def scenario_header(name):
    """The media, switches, settings and time limit of the scenario's header."""
    path = os.path.join(HERE, "guest", "scenarios", name + ".sh")
    head = {"media": [], "needs": [], "set": [], "limit": []}
    with open(path) as f:
        for line in f:
            m = re.match(r"#\s*(media|needs|set|limit):(.*)", line)
            if m:
                head[m.group(1)].extend(m.group(2).split())
    return head


def scenario_limit(words, settings):
    """Seconds for the run from a "# limit:" line: BASE [+ PER * SETTING]."""
    m = re.fullmatch(r"(\d+)(?:\+(\d+)\*(\w+))?", "".join(words))
    if not m:
        raise SystemExit("bad limit line: %s" % " ".join(words))
    limit = int(m.group(1))
    if m.group(2):
        limit += int(m.group(2)) * int(settings.get(m.group(3), "0"))
    return limit


def missing_switches(source, needs):
    with open(os.path.join(source, "boxtool", "switches.cc")) as f:
        table = f.read()
    return [s for s in needs if '"%s"' % s not in table]


class Qmp:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buf = b""
        self.events = []
        self._read()  # greeting
        self.call("qmp_capabilities")

    def _read(self):
        deadline = time.monotonic() + ANSWER_LIMIT
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise RuntimeError("QMP gave no answer")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("QMP closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def call(self, command, **args):
        msg = {"execute": command}
        if args:
            msg["arguments"] = args
        self.sock.sendall(json.dumps(msg).encode() + b"\n")
        while True:
            reply = self._read()
            if "event" in reply:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise RuntimeError("%s: %s" % (command, reply["error"].get("desc")))
            return reply.get("return")

    def wait_event(self, name, device):
        deadline = time.monotonic() + ANSWER_LIMIT
        while True:
            for e in self.events:
                if e["event"] == name and e.get("data", {}).get("device") == device:
                    self.events.remove(e)
                    return
            if time.monotonic() > deadline:
                raise RuntimeError("no %s event for %s" % (name, device))
            reply = self._read()
            if "event" in reply:
                self.events.append(reply)


# The media: a USB stick, and a USB card reader whose card can be taken out.
def media_args(media, work, image):
    args = ["-device", "qemu-xhci,id=xhci"]
    for medium in media:
        m, _, source = medium.partition("=")
        disk = os.path.join(work, m + ".img")
        shutil.copyfile(os.path.join(image, (source or "stick") + ".img"), disk)
        args += ["-blockdev", "driver=file,filename=%s,node-name=%s-file" % (disk, m),
                 "-blockdev", "driver=raw,file=%s-file,node-name=%s-disk" % (m, m)]
        if m == "stick":
            args += ["-device", "usb-storage,bus=xhci.0,drive=stick-disk,id=stick"]
        elif m == "card":
            args += ["-device", "usb-bot,bus=xhci.0,id=reader",
                     "-device", "scsi-hd,bus=reader.0,scsi-id=0,lun=0,drive=card-disk,removable=on,id=card"]
        else:
            raise SystemExit("unknown medium %s" % m)
    return args


def act(qmp, words):
    """Carries out one request of the guest."""
    verb, what = (words + ["", ""])[:2]
    if verb == "unplug":
        qmp.call("device_del", id=what)
        qmp.wait_event("DEVICE_DELETED", what)
    elif verb == "plug" and what == "stick":
        qmp.call("device_add", driver="usb-storage", bus="xhci.0", drive="stick-disk", id="stick")
    elif verb == "eject":
        qmp.call("blockdev-open-tray", id=what, force=True)
        qmp.call("blockdev-remove-medium", id=what)
    elif verb == "insert":
        qmp.call("blockdev-insert-medium", id=what, **{"node-name": what + "-disk"})
        qmp.call("blockdev-close-tray", id=what)
    else:
        raise RuntimeError("unknown request")


def end_with_parent():
    """In QEMU's process: the kernel ends it if this script dies first."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def tail(path, lines=40):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return "(no console log)\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--image", required=True, help="build-image's output folder")
    ap.add_argument("--source", default=os.path.dirname(os.path.dirname(HERE)))
    ap.add_argument("--keep", help="folder for the console log and disks (kept)")
    ap.add_argument("--limit", type=float, help="seconds for the whole run")
    ap.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                    help="a setting for the guest (boxvm.NAME=VALUE)")
    ap.add_argument("scenario")
    opt = ap.parse_args()

    head = scenario_header(opt.scenario)
    media, needs = head["media"], head["needs"]
    settings = {}
    for word in head["set"] + opt.set:
        name, eq, value = word.partition("=")
        if not eq or not re.fullmatch(r"\w+", name) or not re.fullmatch(r"[\w.,:-]*", value):
            raise SystemExit("bad setting %r" % word)
        settings[name] = value
    if opt.limit is None:
        opt.limit = scenario_limit(head["limit"], settings) if head["limit"] else SCENARIO_LIMIT
    missing = missing_switches(opt.source, needs)
    if missing:
        print("SKIP %s: boxtool has no %s switch yet" % (opt.scenario, " ".join(missing)))
        return 77
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        print("FAIL %s: qemu-system-x86_64 is missing (tools/setup installs qemu-system-x86)" % opt.scenario)
        return 1

    for piece in ("vmlinuz", "initrd.gz", "stick.img"):
        if not os.path.exists(os.path.join(opt.image, piece)):
            print("FAIL %s: no %s in %s (tests/vm/build-image, or ctest -R vm_image, makes it)" % (
                opt.scenario, piece, opt.image))
            return 1

    work = opt.keep or tempfile.mkdtemp(prefix="boxvm.")
    os.makedirs(work, exist_ok=True)
    console = os.path.join(work, "console.log")
    line_path = os.path.join(work, "line.sock")
    qmp_path = os.path.join(work, "qmp.sock")
    for p in (console, line_path, qmp_path):
        if os.path.exists(p):
            os.unlink(p)
    cmd = [qemu, "-accel", "tcg", "-cpu", "max", "-m", "256", "-smp", "1",
           "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
           "-kernel", os.path.join(opt.image, "vmlinuz"),
           "-initrd", os.path.join(opt.image, "initrd.gz"),
           "-append", " ".join(["console=ttyS0 panic=-1 loglevel=4 boxvm.scenario=" + opt.scenario] +
                               ["boxvm.%s=%s" % kv for kv in settings.items()]),
           "-serial", "file:" + console,
           "-chardev", "socket,id=line,path=%s,server=on,wait=off" % line_path,
           "-serial", "chardev:line",
           "-qmp", "unix:%s,server=on,wait=off" % qmp_path]
    cmd += media_args(media, work, opt.image)
    with open(os.path.join(work, "qemu.cmd"), "w") as f:
        f.write(" ".join(cmd) + "\n")

    start = time.monotonic()
    qemu_out = open(os.path.join(work, "qemu.out"), "wb")
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=qemu_out, stderr=subprocess.STDOUT,
                            preexec_fn=end_with_parent)
    outcome, why, booted = None, "", None
    try:
        deadline = time.monotonic() + 10
        while not (os.path.exists(qmp_path) and os.path.exists(line_path)):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("QEMU did not start: " + tail(os.path.join(work, "qemu.out"), 10))
            time.sleep(0.05)
        qmp = Qmp(qmp_path)
        line = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        line.connect(line_path)
        buf = b""
        limit = start + BOOT_LIMIT
        while outcome is None:
            left = limit - time.monotonic()
            if left <= 0:
                why = ("the scenario did not end within %d s" if booted is not None
                       else "no word from the guest within %d s") % (limit - start)
                break
            if not select.select([line], [], [], min(left, 1.0))[0]:
                if proc.poll() is not None:
                    why = "QEMU ended (status %s) before the scenario did" % proc.returncode
                    break
                continue
            chunk = line.recv(4096)
            if not chunk:
                why = "the guest's line closed"
                break
            buf += chunk
            while b"\n" in buf and outcome is None:
                raw, buf = buf.split(b"\n", 1)
                words = raw.decode(errors="replace").strip().split()
                if not words:
                    continue
                if booted is None:
                    booted = time.monotonic() - start
                    limit = start + opt.limit
                if words[0] == "result":
                    outcome = int(words[1]) if len(words) > 1 and words[1].isdigit() else 1
                elif words[0] == "hello":
                    pass
                else:
                    try:
                        act(qmp, words)
                        line.sendall(b"ok\n")
                    except RuntimeError as e:
                        line.sendall(("err %s\n" % e).encode())
    except (RuntimeError, OSError) as e:
        why = str(e)
    finally:
        if proc.poll() is None:
            # The guest powers off by itself; wait a little, then end our QEMU.
            try:
                proc.wait(timeout=10 if outcome is not None else 0.1)
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
    total = time.monotonic() - start
    qemu_out.close()

    log = tail(console, 400 if outcome == 0 else 60)
    print(log, end="" if log.endswith("\n") else "\n")
    if outcome != 0:
        print("QEMU said: " + (tail(os.path.join(work, "qemu.out"), 10).strip() or "nothing"))
    timing = "boot %.1f s, total %.1f s" % (booted or 0, total)
    if outcome == 0:
        print("PASS %s (%s)" % (opt.scenario, timing))
    else:
        print("FAIL %s: %s (%s); console log: %s" % (
            opt.scenario, why or "scenario status %s" % outcome, timing, console))
    if not opt.keep and outcome == 0:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if outcome == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
