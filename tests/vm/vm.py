#!/usr/bin/env python3
"""Runs one scenario of tests/vm/guest/scenarios on the test machine.

    tests/vm/vm.py --image build/vm [--source .] [--keep DIR] [--limit S]
                   [--set NAME=VALUE]... SCENARIO

Boots the kernel of build-image under QEMU (software emulation) on the
machine the image was made for (x86-64, or the box's own kind: 32-bit
big-endian MIPS on a Malta board; build-image writes it to IMAGE/machine)
with the media the scenario names in its "# media:" line (DEVICE, or
DEVICE=IMAGE for a device that holds IMAGE.img of build-image rather than
stick.img), and answers the
requests the guest sends on its second serial port ("unplug stick",
"eject card", ...) over QMP. The first serial port, the console, is kept in
DIR/console.log. Exit status: 0 passed, 1 failed, 77 skipped (a switch the
scenario needs, named in its "# needs:" line, is not in boxtool yet, or the
guest found the scenario cannot run on this machine and said why).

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

# What differs between the two machines, in one place.
#   qemu, package: the emulator and the Debian package that has it;
#   kernel: the kernel's file in the image folder;
#   args: the board, processor and memory;
#   xhci: the USB controller the media hang on;
#   builtin: the drivers are built into the kernel (no modules), so module
#            parameters go on the kernel command line.
MACHINES = {
    "x86": dict(qemu="qemu-system-x86_64", package="qemu-system-x86", kernel="vmlinuz",
                args=["-accel", "tcg", "-cpu", "max", "-m", "256", "-smp", "1"],
                xhci="qemu-xhci,id=xhci", builtin=False),
    # Malta routes interrupts only to some PCI slots (10-12, 18-21): the
    # controller sits in 0x13. The 24Kc has no FPU: the kernel emulates the
    # floating point of Debian's hard-float C library.
    "mips": dict(qemu="qemu-system-mips", package="qemu-system-mips", kernel="vmlinux",
                 args=["-M", "malta", "-cpu", "24Kc", "-m", "256"],
                 xhci="qemu-xhci,id=xhci,addr=0x13", builtin=True),
}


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


def builtin_parameters(name):
    """For a kernel with its drivers built in: the parameters the scenario's
    load_module_with lines give, as MODULE.PARAM=VALUE for the command line
    (the guest's load_module_with then checks that they took)."""
    path = os.path.join(HERE, "guest", "scenarios", name + ".sh")
    words = []
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*load_module_with\s+(\S+)((\s+[A-Za-z0-9_]+=\S+)*)\s*(#.*)?$", line)
            if m:
                module = m.group(1).replace("-", "_")
                words += ["%s.%s" % (module, p) for p in m.group(2).split()]
    return words


def machine_of(image):
    try:
        with open(os.path.join(image, "machine")) as f:
            return f.read().strip()
    except OSError:
        return "x86"  # images made before there were two machines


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
def media_args(media, work, image, xhci):
    args = ["-device", xhci]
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
    ap.add_argument("--machine", choices=sorted(MACHINES),
                    help="the machine the image must be for (default: what IMAGE/machine says)")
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
    name = opt.machine or machine_of(opt.image)
    if name not in MACHINES:
        print("FAIL %s: no machine %s" % (opt.scenario, name))
        return 1
    machine = MACHINES[name]
    if opt.machine and machine_of(opt.image) != opt.machine:
        print("FAIL %s: %s holds an image for the %s machine, not %s" % (
            opt.scenario, opt.image, machine_of(opt.image), opt.machine))
        return 1
    qemu = shutil.which(machine["qemu"])
    if not qemu:
        print("FAIL %s: %s is missing (tools/setup installs %s)" % (opt.scenario, machine["qemu"], machine["package"]))
        return 1

    for piece in (machine["kernel"], "initrd.gz", "stick.img"):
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
    append = ["console=ttyS0", "panic=-1", "loglevel=4"]
    if machine["builtin"]:
        append += builtin_parameters(opt.scenario)
    append.append("boxvm.scenario=" + opt.scenario)
    append += ["boxvm.%s=%s" % kv for kv in settings.items()]
    cmd = [qemu] + machine["args"] + [
           "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
           "-kernel", os.path.join(opt.image, machine["kernel"]),
           "-initrd", os.path.join(opt.image, "initrd.gz"),
           "-append", " ".join(append),
           "-serial", "file:" + console,
           "-chardev", "socket,id=line,path=%s,server=on,wait=off" % line_path,
           "-serial", "chardev:line",
           "-qmp", "unix:%s,server=on,wait=off" % qmp_path]
    cmd += media_args(media, work, opt.image, machine["xhci"])
    with open(os.path.join(work, "qemu.cmd"), "w") as f:
        f.write(" ".join(cmd) + "\n")

    start = time.monotonic()
    qemu_out = open(os.path.join(work, "qemu.out"), "wb")
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=qemu_out, stderr=subprocess.STDOUT,
                            preexec_fn=end_with_parent)
    outcome, why, booted, skipped = None, "", None, None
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
                elif words[0] == "skip":
                    skipped = " ".join(words[1:]) or "the guest gave no reason"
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
    if outcome not in (0, 77):
        print("QEMU said: " + (tail(os.path.join(work, "qemu.out"), 10).strip() or "nothing"))
    timing = "boot %.1f s, total %.1f s" % (booted or 0, total)
    if outcome == 77 and skipped:
        print("SKIP %s on the %s machine: %s (%s)" % (opt.scenario, name, skipped, timing))
        if not opt.keep:
            shutil.rmtree(work, ignore_errors=True)
        return 77
    if outcome == 0:
        print("PASS %s on the %s machine (%s)" % (opt.scenario, name, timing))
    else:
        print("FAIL %s on the %s machine: %s (%s); console log: %s" % (
            opt.scenario, name, why or "scenario status %s" % outcome, timing, console))
    if not opt.keep and outcome == 0:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if outcome == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
