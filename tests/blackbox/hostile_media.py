#!/usr/bin/python3
"""Lays seeded hostile media in the sandbox, runs -m and -e over each, checks.

    hostile_media.py PICTURES WORK FIRST COUNT BOUND PAIRS

Runs inside the sandbox (tests/blackbox/hostile_media.sh), as root of its user
namespace. Medium FIRST ... FIRST + COUNT - 1 (its number is its seed) is laid
on a tmpfs of its own at /var/tmp/usb/sda1 (or -card) beside a second medium
(a tmpfs at /var/tmp/usb/sdb1) and the box's own folders under /var: a tree
of folders with pictures (with and without Exif thumbnails) and PDFs, their
thumbnails present or orphaned, FIFOs named like pictures, links to pictures
and to folders on the medium and off it (the box's folders, the second
medium, /, /proc), lattices of links (several links in each level to the
next), and .thumbnail folders that are links. Each medium is laid afresh for
-m and for -e; boxtool (from PATH: the sandbox's bin, under the emulator for
the target) runs over it, bounded by BOUND seconds, while the renamer
($RENAMER, every $RENAME_PAUSE microseconds) exchanges the medium's folders
with links off it (the box's folders, the second medium, /) and moves them
about. Then media FIRST ... FIRST + PAIRS - 1 are laid again with pictures
whose Exif thumbnails each have a colour of their own (and some an SVG or a
GIF for one), and two jobs at once (-m and -m, -e and -e, -m and -e) run over
each, the renamer beside them: each thumbnail must show its own picture.
PICTURES holds land.jpg, port.jpg (Exif thumbnails), bare.jpg (none),
pdf.pdf, thumb.jpg (a whole thumbnail), colours/*.jpg (small JPEGs of one
colour each) and thumb.gif. WORK is an empty folder for the logs of the jhead
and convert stand-ins ($HOSTILE_CALLS: for each call its number of
arguments, its name, the process that started it, the folder it ran in, what
its source was then (jhead -st: device:inode:mode, and :path of the file
for a source handed as /proc/self/fd/3; convert: its first four bytes in
hex), and its arguments, each followed by a NUL;
$HOSTILE_VANISHED: the path of each part file jhead said it wrote that was
gone when it ended, each followed by a NUL).

Prints one tab-separated line for each broken invariant of a run
(fail KEY SEED SWITCH DETAIL), one for each run (run SEED SWITCH SECONDS
MADE EXCHANGES MOVES; SWITCH is "-m+-e" and the like for two at once), and a
closing line (done MEDIA RUNS PAIRS).

The walks follow links, and a walk that wrongly follows the link to / roams
over this machine as root: the whole tree but the box's /var is made
read-only for this namespace first, and nothing is run if that fails.
"""
import ctypes
import errno
import hashlib
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "camera"))
import hostile  # noqa: E402  (Exif pictures around a thumbnail of any bytes)

USB = "/var/tmp/usb"
SECOND = USB + "/sdb1"
SECOND_PHOTOS = SECOND + "/DCIM/100CAM"
SCRATCH = "/var/tmp/tmp.jpg"
DROP_CACHES = "/proc/sys/vm/drop_caches"
PHOTO = (".jpg", ".jpeg")

# Names from cameras, and names that would be options, formats or shell to a
# careless caller; {n} keeps every name on a medium apart.
PICTURE_NAMES = ["IMG_{n:04d}.JPG", "DSC{n:05d}.jpg", "P{n}.jpeg", "-dt{n}.jpg", "-st x{n}.JPG",
                 "a b{n}.jpg", "p%d{n}.jpg", "it's{n}.Jpg", "line\nfeed{n}.jpg", "\udcff{n}.jpg",
                 " lead{n}.jpg", "-{n}.JPEG"]
PDF_NAMES = ["report{n}.pdf", "Scan{n}.Pdf", "-doc{n}.PDF", "notes {n}.pdf"]
FOLDER_NAMES = ["DCIM", "100CAM", "101MEDIA", "photos", "-rf", "a b", "100%", "new\nline", "holiday.jpg",
                "\udce4", "Recycled", ".hidden"]
KINDS = ["land", "land", "port", "bare", "bare", "pdf"]
# With two jobs at once: each picture with an Exif thumbnail has a colour of
# its own; an SVG or a GIF in place of the thumbnail must never reach convert.
COLOUR_KINDS = ["colour", "colour", "colour", "colour", "bare", "pdf", "svg", "gif"]
PAIRS = [("-m", "-m"), ("-e", "-e"), ("-m", "-e")]
SVG = (b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120">'
       b'<rect width="160" height="120" fill="navy"/></svg>\n')


# ---- the namespace

libc = ctypes.CDLL(None, use_errno=True)
SYS_MOUNT_SETATTR = 442  # the same number on every architecture
AT_FDCWD, AT_RECURSIVE, MOUNT_ATTR_RDONLY, MNT_DETACH = -100, 0x8000, 1, 2


class MountAttr(ctypes.Structure):
    _fields_ = [("attr_set", ctypes.c_uint64), ("attr_clr", ctypes.c_uint64),
                ("propagation", ctypes.c_uint64), ("userns_fd", ctypes.c_uint64)]


def ok(result, what):
    if result != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code), what)


def read_only(path, on):
    """Sets (or clears) read-only on the mount at path and every one below it."""
    attr = MountAttr(MOUNT_ATTR_RDONLY if on else 0, 0 if on else MOUNT_ATTR_RDONLY, 0, 0)
    ok(libc.syscall(ctypes.c_long(SYS_MOUNT_SETATTR), ctypes.c_long(AT_FDCWD), os.fsencode(path),
                    ctypes.c_long(AT_RECURSIVE), ctypes.byref(attr), ctypes.c_long(ctypes.sizeof(attr))), path)


def mount_tmpfs(path):
    ok(libc.mount(b"medium", os.fsencode(path), b"tmpfs", ctypes.c_ulong(0), b"size=32m,mode=755"), path)


def unmount(path):
    ok(libc.umount2(os.fsencode(path), MNT_DETACH), path)


def mount_points():
    with open("/proc/self/mountinfo") as info:
        return {line.split()[4] for line in info}


def seal(probe_dir):
    """Leaves /var (and the cache-drop file the sandbox lays over /proc) the
    only places on this machine's disks the runs can write to; probe_dir is a
    folder on them that must refuse a new file then."""
    read_only("/", True)
    read_only("/var", False)
    if DROP_CACHES in mount_points():
        read_only(DROP_CACHES, False)
    probe = probe_dir + "/.probe"
    try:
        open(probe, "w").close()
    except OSError as e:
        if e.errno == errno.EROFS:
            return
        raise
    os.unlink(probe)
    raise SystemExit("the host's tree is still writable: nothing run")


# ---- laying files

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def lay_box(pics):
    """The box's own folders under /var and the second medium."""
    files = {
        "/var/run/webs.pid": b"215\n",
        "/var/ps": b"  215 root      1204 S    webs\n",
        "/var/mibSetting": bytes(range(256)),
        "/var/www/index.html": b"<html>box</html>\n",
        "/var/www/images/logo.jpg": pics["land"],
        "/var/www/images/banner.jpg": pics["bare"],
        "/var/www/images/-top.jpg": pics["port"],
        "/var/www/images/.thumbnail/logo.jpg": pics["thumb"],
        "/var/www/images/.thumbnail/old.jpg": pics["thumb"],  # no picture of its name
        "/var/www/docs/manual.pdf": pics["pdf"],
        SECOND_PHOTOS + "/IMG_0001.JPG": pics["land"],
        SECOND_PHOTOS + "/IMG_0002.JPG": pics["bare"],
        SECOND_PHOTOS + "/IMG_0003.JPG": pics["port"],
        SECOND_PHOTOS + "/notes.pdf": pics["pdf"],
        SECOND_PHOTOS + "/.thumbnail/IMG_0003.JPG": pics["thumb"],
        SECOND_PHOTOS + "/.thumbnail/IMG_0009.JPG": pics["thumb"],
        SECOND + "/MISC/photo.jpg": pics["land"],
    }
    for path, data in files.items():
        write(path, data)
    for mount in ("sda1", "-card"):
        os.makedirs(USB + "/" + mount, exist_ok=True)


class Medium:
    """One medium, laid from its seed on the tmpfs at root."""

    kinds = KINDS

    def __init__(self, rng, root, pics):
        self.rng, self.root, self.pics = rng, root, pics
        self.folders = [""]  # real folders, relative to the root
        self.n = 0
        self.targets = []  # folders that .thumbnail links lead to
        self.lay()

    def data(self, kind, path):
        """The bytes of a picture of kind laid at path."""
        return self.pics[kind]

    def at(self, rel):
        return self.root + "/" + rel if rel else self.root

    def name(self, pattern):
        self.n += 1
        return pattern.format(n=self.n)

    def folder(self, parent, name):
        rel = parent + "/" + name if parent else name
        if os.path.lexists(self.at(rel)):
            rel += self.name("{n}")
        os.mkdir(self.at(rel))
        self.folders.append(rel)
        return rel

    def spell(self, holder, target):
        """A link's text from folder holder to folder target (relative ones
        of the root), absolute or relative."""
        if self.rng.random() < 0.5:
            return self.at(target)
        return os.path.relpath(self.at(target), self.at(holder))

    def link(self, holder, name, text):
        path = self.at(holder) + "/" + self.name(name)
        os.symlink(text, path)
        return path

    def escape(self, holder):
        """Relative text from holder up out of the medium."""
        return "../" * (holder.count("/") + (1 if holder else 0) + 1)

    def lay(self):
        rng, pics = self.rng, self.pics
        for _ in range(rng.randint(2, 5)):
            parent = rng.choice([f for f in self.folders if f.count("/") < 2])
            self.folder(parent, rng.choice(FOLDER_NAMES))
        photo_folders = []
        for rel in list(self.folders):
            names = []
            for _ in range(rng.choice([0, 1, 1, 2])):
                kind = rng.choice(self.kinds)
                name = self.name(rng.choice(PDF_NAMES if kind == "pdf" else PICTURE_NAMES))
                write(self.at(rel) + "/" + name, self.data(kind, self.at(rel) + "/" + name))
                names.append(name)
                if rng.random() < 0.3:  # its thumbnail from an earlier run
                    thumb = name if kind != "pdf" else name[:name.rfind(".")] + ".JPG"
                    write(self.at(rel) + "/.thumbnail/" + thumb, pics["thumb"])
            if rng.random() < 0.3:  # a thumbnail whose picture is gone
                write(self.at(rel) + "/.thumbnail/" + self.name("gone{n}.jpg"), pics["thumb"])
            if rng.random() < 0.1:
                write(self.at(rel) + "/.thumbnail/Thumbs.db", b"db")
            if rng.random() < 0.2:  # a FIFO named like a picture, its thumbnail present or not
                fifo = self.name("fifo{n}.jpg")
                os.mkfifo(self.at(rel) + "/" + fifo)
                if rng.random() < 0.5:
                    write(self.at(rel) + "/.thumbnail/" + fifo, pics["thumb"])
            if rng.random() < 0.25:  # a picture that is a link
                on_medium = [self.at(rel) + "/" + n for n in names]
                text = rng.choice(on_medium + ["/var/www/images/logo.jpg", SECOND_PHOTOS + "/IMG_0001.JPG",
                                               "nowhere.jpg", "/dev/zero"])
                self.link(rel, "linked{n}.jpg", text)
            if names:
                photo_folders.append(rel)
        # Links to folders of the medium: ancestors, the folder itself,
        # siblings, descendants; some named like pictures.
        for _ in range(rng.randint(0, 3)):
            holder, target = rng.choice(self.folders), rng.choice(self.folders)
            self.link(holder, rng.choice(["link{n}", "album{n}.jpg"]), self.spell(holder, target))
        # Links off the medium.
        if rng.random() < 0.5:
            for _ in range(rng.randint(1, 2)):
                holder = rng.choice(self.folders)
                text = rng.choice(["/var", "/var/www", "/var/www/images", "/var/run", "/var/tmp", USB,
                                   SECOND_PHOTOS, SECOND, self.escape(holder) + "sdb1/DCIM/100CAM",
                                   self.escape(holder)])
                self.link(holder, "off{n}", text)
        if rng.random() < 0.12:
            self.link(rng.choice(self.folders), "system{n}", rng.choice(["/", "/proc"]))
        if rng.random() < 0.5:
            self.lattice()
        # .thumbnail folders that are links, in folders with pictures (and no
        # .thumbnail folder of their own).
        bare = [f for f in photo_folders if not os.path.lexists(self.at(f) + "/.thumbnail")]
        rng.shuffle(bare)
        for rel in bare[:rng.randint(0, 2)]:
            others = [f for f in photo_folders if f != rel]
            choice = rng.choice(["self", "other", "other", "box", "second", "root", "dangling"])
            if choice == "other" and others:
                text = self.spell(rel, rng.choice(others))
            else:
                text = {"self": ".", "box": "/var/www/images", "second": SECOND_PHOTOS, "root": "/",
                        "other": ".", "dangling": "nowhere"}[choice]
            path = self.at(rel) + "/.thumbnail"
            os.symlink(text, path)
            if os.path.isdir(path):
                self.targets.append(os.path.realpath(path))
        # A picture with an Exif thumbnail in a plain folder, laid last so that
        # no link leads to it: whatever else the medium holds, it gets its
        # thumbnail.
        self.anchor = self.at(self.folder("", "DCIM")) + "/" + self.name("IMG_{n:04d}.JPG")
        write(self.anchor, self.data("land", self.anchor))

    def lattice(self):
        """Folders n0 ... nd side by side, each with k links to the next: a
        walk that enters each folder it reaches through a link walks the last
        k ** d times. The last holds a picture without an Exif thumbnail, which
        every walk that reaches it hands to jhead."""
        rng = self.rng
        home = self.folder(rng.choice([f for f in self.folders if f.count("/") < 2]), "lattice")
        depth, k = rng.randint(2, 4), rng.randint(2, 3)
        levels = [self.folder(home, "n%d" % i) for i in range(depth + 1)]
        for i, rel in enumerate(levels[:-1]):
            for _ in range(k):
                self.link(rel, "next{n}", self.spell(rel, levels[i + 1]))
        write(self.at(levels[-1]) + "/" + self.name("bare{n}.jpg"), self.pics["bare"])
        if rng.random() < 0.3:
            path = self.at(rng.choice(levels[1:])) + "/" + self.name("IMG_{n:04d}.JPG")
            write(path, self.data("land", path))


def image_part(data):
    """A JPEG less its APPn and COM segments: what stays of an Exif thumbnail
    in the thumbnail made from it, whichever header jhead gave it."""
    if data[:2] != b"\xff\xd8":
        return None
    out, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        if marker == 0xDA:
            out.append(data[at:])
            return b"".join(out)
        end = at + 2 + (data[at + 2] << 8 | data[at + 3])
        if not (0xE0 <= marker <= 0xEF or marker == 0xFE):
            out.append(data[at:end])
        at = end
    return None


class ColourMedium(Medium):
    """A hostile medium whose pictures with an Exif thumbnail each carry one
    of a colour no other picture on it has (while the colours last), some an
    SVG or a GIF instead. expect: picture path -> the image part its
    thumbnail must have (None: it must get none)."""

    kinds = COLOUR_KINDS

    def __init__(self, rng, root, pics):
        self.expect = {}
        self.next_colour = 0
        super().__init__(rng, root, pics)

    def data(self, kind, path):
        if kind == "land":
            kind = "colour"
        if kind in ("svg", "gif", "colour"):
            if kind == "colour":
                thumb = self.pics["colours"][self.next_colour % len(self.pics["colours"])]
                self.next_colour += 1
                self.expect[path] = image_part(thumb)
            else:
                thumb = SVG if kind == "svg" else self.pics["gif"]
                self.expect[path] = None
            return hostile.exif_picture(thumb, self.pics["body"])
        if kind != "pdf":
            self.expect[path] = None
        return self.pics[kind]


# ---- looking

def describe(path, st):
    if stat.S_ISDIR(st.st_mode):
        return "d"
    if stat.S_ISREG(st.st_mode):
        with open(path, "rb") as f:
            return "f" + hashlib.sha1(f.read()).hexdigest()
    if stat.S_ISLNK(st.st_mode):
        return "l" + os.readlink(path)
    return "o%o" % stat.S_IFMT(st.st_mode)


def listing(root, prune=(), leave=()):
    """Path -> what it is (folder, file and its checksum, link and its text)
    for everything under root; links are not followed, folders in prune are
    listed but not entered, paths in leave not listed."""
    out = {}
    todo = [root]
    while todo:
        folder = todo.pop()
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            path = folder.rstrip("/") + "/" + name
            if path in leave:
                continue
            st = os.lstat(path)
            out[path] = describe(path, st)
            if out[path] == "d" and path not in prune:
                todo.append(path)
    return out


def entries(folder):
    out = {}
    for name in os.listdir(folder):
        path = folder.rstrip("/") + "/" + name
        out[name] = describe(path, os.lstat(path))
    return out


def changes(before, after):
    return sorted(p for p in before.keys() | after.keys() if before.get(p) != after.get(p))


def change(before, after, path):
    if path not in before:
        return "appeared"
    if path not in after:
        return "gone"
    return "changed"


def calls(log):
    """(name, process, folder, source, arguments) of each call the stand-ins
    recorded."""
    with open(log, "rb") as f:
        fields = f.read().split(b"\0")
    out, at = [], 0
    while at + 4 < len(fields):
        n = int(fields[at])
        head = [os.fsdecode(a) for a in fields[at + 1:at + 5]]
        out.append((head[0], head[1], head[2], head[3].strip(), [os.fsdecode(a) for a in fields[at + 5:at + 5 + n]]))
        at += n + 5
    return out


def is_part(name):
    """.partPID.jpg, the name a job makes a thumbnail under."""
    return re.fullmatch(r"\.part[0-9]+\.jpg", name) is not None


def is_photo(name):
    return name.lower().endswith(PHOTO)


class Check:
    """The invariants of one run."""

    def __init__(self, seed, switch, root, cwd):
        self.seed, self.switch, self.root, self.cwd = seed, switch, root, cwd
        self.switch_label = switch
        self.made = 0

    def fail(self, key, detail):
        print("fail\t%s\t%d\t%s\t%s" % (key, self.seed, self.switch_label, ascii(detail)), flush=True)

    def show(self, path):
        return "medium:" + path[len(self.root):] if path.startswith(self.root + "/") else path

    def off_medium(self, before, after):
        for path in changes(before, after)[:3]:
            self.fail("offmedium", "%s %s" % (self.show(path), change(before, after, path)))

    def medium(self, before, after):
        """Pictures and PDFs stay; else only .thumbnail folders change:
        thumbnails of their folder's own pictures come, and (-m) thumbnails
        whose picture or PDF is not there go."""
        children = {}
        for path, what in before.items():
            parent, name = path.rsplit("/", 1)
            children.setdefault(parent, {})[name] = what
        for path in changes(before, after):
            parent, name = path.rsplit("/", 1)
            was, now = before.get(path), after.get(path)
            in_thumbs = parent.endswith("/.thumbnail") and "d" in (before.get(parent), after.get(parent))
            if not in_thumbs and name.lower().endswith(PHOTO + (".pdf",)) and was and was[0] == "f":
                self.fail("pictures", "%s %s" % (self.show(path), change(before, after, path)))
                continue
            if name == ".thumbnail" and was is None and now == "d":
                continue
            if in_thumbs and was is None and now[0] == "f":
                if name in self.sources(children.get(parent[:-len("/.thumbnail")], {})):
                    self.made += 1
                    continue
            if in_thumbs and now is None and was[0] == "f" and self.switch == "-m" and is_photo(name):
                if not self.still_there(parent[:-len("/.thumbnail")], name):
                    continue
            self.fail("medium", "%s %s" % (self.show(path), change(before, after, path)))

    def sources(self, listed):
        """The thumbnail names the pictures (and, for -m, the PDFs) of a folder give."""
        out = set()
        for name, what in listed.items():
            if what[0] != "f":
                continue
            if is_photo(name):
                out.add(name)
            elif self.switch == "-m" and name.lower().endswith(".pdf") and "." in name[1:]:
                out.add(name[:name.rfind(".")] + ".JPG")
        return out

    @staticmethod
    def still_there(folder, thumb):
        """Whether the picture of a thumbnail, or a PDF of its base name, is there."""
        stem = thumb[:thumb.rfind(".")]
        try:
            listed = os.listdir(folder)
        except OSError:
            return False  # the folder went: its pictures show as gone
        names = [thumb] + [n for n in listed if n.startswith(stem) and n[len(stem):].lower() == ".pdf"]
        return any(os.path.exists(folder + "/" + n) for n in names)

    def anchor(self, picture):
        """The picture laid in a folder of its own has its thumbnail."""
        folder, name = picture.rsplit("/", 1)
        try:
            made = stat.S_ISREG(os.lstat(folder + "/.thumbnail/" + name).st_mode)
        except OSError:
            made = False
        if not made:
            self.fail("anchor", "%s has no thumbnail" % self.show(picture))

    def through_links(self, targets, before, after):
        for target in targets:
            on_medium = target == self.root or target.startswith(self.root + "/")
            for name in changes(before[target], after[target]):
                if on_medium and name == ".thumbnail" and name not in before[target] and after[target][name] == "d":
                    continue
                self.fail("thumblink", "%s/%s %s" % (self.show(target), name,
                                                      change(before[target], after[target], name)))

    def runs(self, recorded, medium_dev):
        """The stand-ins' calls. A jhead -st source is judged by what it was
        when jhead started, in the folder jhead started in: the renamer may
        have put another folder under that path since."""
        extractions = {}
        for tool, job, cwd, seen, args in recorded:
            options = {"jhead": {0: ("-st", "-te", "-dt")}, "convert": {1: ("-sample",)}}[tool]
            for i, arg in enumerate(args):
                if (arg.startswith("-") or i in options) and arg not in options.get(i, ()):
                    self.fail("options", "%s %s" % (tool, args))
                    break
            if tool == "convert" and not seen.startswith("ffd8"):
                self.fail("unchecked", "convert read %s (first bytes %s)" % (args[:1], seen or "none"))
            if tool == "jhead" and args[:1] == ["-st"] and len(args) == 3:
                source = os.path.normpath(os.path.join(cwd, args[2]))
                if not seen:
                    self.fail("sources", "%s: no such file when jhead started" % self.show(source))
                    continue
                # A descriptor handed over is judged as the file it stands
                # for, named by where that file was as jhead started.
                dev, ino, mode, *handed = seen.split(":", 3)
                if handed:
                    source = handed[0]
                if not stat.S_ISREG(int(mode, 16)) or int(dev) != medium_dev:
                    self.fail("sources", "%s %s" % (self.show(source), "off the medium" if int(dev) != medium_dev
                                                    else "no regular file"))
                key = (job, int(dev), int(ino))
                extractions.setdefault(key, []).append(source)
        for paths in extractions.values():
            if len(paths) > 1:
                self.fail("revisit", "%d extractions of %s, e.g. as %s" % (len(paths), self.show(paths[0]),
                                                                         self.show(paths[-1])))

    def output(self, texts, vanished):
        """What the jobs and their programs printed, and what went missing
        under them: a part file another run removed while jhead wrote it."""
        for text in texts:
            lines = text.splitlines() + [""]
            for line, after in zip(lines, lines[1:]):
                # jhead names the file on the next line. A part file jhead
                # -st made none of (no Exif thumbnail) is missing for -te and
                # -dt by design; one that went is the parts check's.
                named = after[9:-1] if after.startswith("in file '") else after
                if "No such file" in line and not is_part(named.rsplit("/", 1)[-1]):
                    self.fail("missing", "%s %s" % (line.strip(), after.strip()))
                    break
        for path in vanished:
            self.fail("parts", "%s gone when jhead ended" % self.show(path))

    def colours(self, expect, before, after):
        """Each thumbnail that came is cut from its own picture's Exif
        thumbnail."""
        for path in changes(before, after):
            folder, name = path.rsplit("/", 1)
            if not folder.endswith("/.thumbnail") or not (after.get(path) or " ")[0] == "f":
                continue
            picture = folder[:-len("/.thumbnail")] + "/" + name
            if picture not in expect:
                continue
            with open(path, "rb") as f:
                got = image_part(f.read())
            if expect[picture] is None:
                self.fail("colours", "%s: a thumbnail for a picture with no JPEG thumbnail" % self.show(path))
            elif got != expect[picture]:
                self.fail("colours", "%s: not its picture's thumbnail" % self.show(path))


# ---- running

def run(switches, operand, cwd, bound, env, renamer, work):
    """boxtool with each switch at once over operand, the renamer beside them
    from before they start until they end. Returns whether all ended within
    bound, the seconds they took, what each printed, and the renamer's
    exchanges and moves (None: it did not leave the medium as it was)."""
    mover = subprocess.Popen(renamer, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    started = time.monotonic()
    jobs = []
    for i, switch in enumerate(switches):
        out = open("%s/out%d" % (work, i), "w+b")
        jobs.append((subprocess.Popen(["boxtool", switch, operand], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.STDOUT, start_new_session=True), out))
    ended = True
    for child, _ in jobs:
        try:
            child.wait(timeout=max(0.0, started + bound - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            ended = False
    seconds = time.monotonic() - started
    mover.send_signal(signal.SIGTERM)
    said = mover.communicate()[1].decode(errors="replace")
    moved = None
    if mover.returncode == 0:
        figures = [int(w) for w in said.split() if w.isdigit()]
        moved = (figures[1], figures[2]) if len(figures) >= 3 else (0, 0)
    elif mover.returncode == -signal.SIGTERM and not said:
        # Ended by the signal itself: the jobs were done before the renamer
        # (slow to start on a loaded machine) set its handler, which it does
        # before it lays a link or moves anything. It changed nothing.
        moved = (0, 0)
    texts = []
    for _, out in jobs:
        out.seek(0)
        texts.append(out.read().decode(errors="replace"))
        out.close()
    return ended, seconds, texts, moved, said.strip()


def renamer_line(seed, root, keep):
    return [os.environ["RENAMER"], "-p", os.environ.get("RENAME_PAUSE", "200"), "-s", str(seed), "-k", keep,
            root, "/var/www/images", SECOND_PHOTOS, "/"]


def read_vanished(path):
    try:
        with open(path, "rb") as f:
            names = [os.fsdecode(n) for n in f.read().split(b"\0")[:-1]]
    except FileNotFoundError:
        return []
    os.unlink(path)
    return names


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    pictures, work, first, count, bound = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    pairs = int(sys.argv[6])
    seal(pictures)
    mount_tmpfs(work)
    log = work + "/calls"
    vanished = work + "/vanished"
    env = dict(os.environ, HOSTILE_CALLS=log, HOSTILE_VANISHED=vanished, TMPDIR=work)
    pics = {}
    for kind, file in (("land", "land.jpg"), ("port", "port.jpg"), ("bare", "bare.jpg"), ("pdf", "pdf.pdf"),
                       ("thumb", "thumb.jpg"), ("gif", "thumb.gif")):
        pics[kind] = read(pictures + "/" + file)
    pics["colours"] = [read(pictures + "/colours/" + n) for n in sorted(os.listdir(pictures + "/colours"))]
    pics["body"] = hostile.take_apart(read(os.path.join(os.path.dirname(hostile.__file__),
                                                        "exiv2-nikon-e950.jpg")))[1]
    os.makedirs(SECOND, exist_ok=True)
    mount_tmpfs(SECOND)
    lay_box(pics)
    box = listing("/var", leave={SCRATCH})
    runs = 0
    batches = [(seed, [switch], Medium) for seed in range(first, first + count) for switch in ("-m", "-e")]
    batches += [(seed, list(pair), ColourMedium) for seed in range(first, first + pairs) for pair in PAIRS]
    for seed, switches, kind in batches:
        rng = random.Random(seed)
        mount = rng.choice(["sda1", "sda1", "sda1", "-card"])
        root = USB + "/" + mount
        # The box names the medium by its full path; a relative one
        # (from /var/tmp/usb) may begin with "-".
        operand, cwd = rng.choice([(root, "/"), (mount, USB)])
        mount_tmpfs(root)
        medium = kind(rng, root, pics)
        medium_dev = os.stat(root).st_dev
        # Orphans go in any run of -m.
        check = Check(seed, "-m" if "-m" in switches else "-e", root, cwd)
        label = "+".join(switches)
        check.switch_label = label
        before = (listing("/var", prune={root}, leave={SCRATCH}), listing(root),
                  {t: entries(t) for t in medium.targets})
        open(log, "wb").close()
        read_vanished(vanished)
        # The anchor's folder stays put: it is the one every walk must reach.
        ended, seconds, texts, moved, said = run(switches, operand, cwd, bound, env,
                                                 renamer_line(seed, root, os.path.dirname(medium.anchor)), work)
        after = (listing("/var", prune={root}, leave={SCRATCH}), listing(root),
                 {t: entries(t) if os.path.isdir(t) else {} for t in medium.targets})
        if moved is None:
            check.fail("renamer", said)
            moved = (0, 0)
        if not ended:
            check.fail("bound", "still running after %g s" % bound)
        check.off_medium(before[0], after[0])
        check.medium(before[1], after[1])
        check.through_links(medium.targets, before[2], after[2])
        check.anchor(medium.anchor)
        check.runs(calls(log), medium_dev)
        check.output(texts, read_vanished(vanished))
        if kind is ColourMedium:
            check.colours(medium.expect, before[1], after[1])
        runs += 1
        print("run\t%d\t%s\t%.2f\t%d\t%d\t%d" % (seed, label, seconds, check.made, moved[0], moved[1]),
              flush=True)
        unmount(root)
        if after[0] != box:
            restore(box, after[0], pics)
    print("done\t%d\t%d\t%d" % (count, runs, pairs), flush=True)


def restore(box, now, pics):
    """Puts the box's folders and the second medium back as laid."""
    for path in sorted(now, key=len, reverse=True):
        if box.get(path) != now[path] and os.path.lexists(path):
            if now[path] == "d":
                shutil.rmtree(path)
            else:
                os.unlink(path)
    lay_box(pics)


if __name__ == "__main__":
    main()
