// Every call of every job fails once in turn (ENOMEM, EIO, EINTR, ENOENT,
// EMFILE, ENOSPC, EAGAIN where a program is started, or a read or write that
// comes up short), and the job must still end the way it should: silently,
// with its one line, or going on with the next entry; never a partial region,
// a partial settings line, a folder or a thumbnail removed or a healthy mount
// released on a failure that does not say so, and nothing decided on a box
// out of memory, descriptors, processes or space: no mount released, no
// picture or thumbnail removed, no process signalled. With
// BOX_FAULT_TABLE naming a file, the table of every call, every fault and the
// outcome is written there (bench/faults).
#include <linux/fs.h>
#include <linux/wireless.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boxtool/flash/otp.h"
#include "boxtool/flash/regions.h"
#include "boxtool/storage/reconcile.h"
#include "boxtool/storage/sweep.h"
#include "boxtool/switches.h"
#include "tests/fake_tools.h"
#include "boxtool/thumbnail/part_file.h"
#include "boxtool/thumbnail/legacy.h"
#include "boxtool/websup/watchdog.h"
#include "boxtool/wireless/linkgate.h"
#include "boxtool/wireless/settings.h"
#include "tests/reliability/fault_injection.h"

namespace box::test {
namespace {

using V = std::vector<std::string>;

// Every row of every job, written out when the run asks for the table.
std::vector<Row>& all_rows() {
  static std::vector<Row> rows;
  return rows;
}

class TableWriter : public ::testing::Environment {
 public:
  void TearDown() override {
    const char* path = std::getenv("BOX_FAULT_TABLE");
    if (path == nullptr || all_rows().empty()) return;
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return;
    std::fputs(table(all_rows()).c_str(), f);
    std::fputs("\n", f);
    std::fputs(summary(all_rows()).c_str(), f);
    std::fclose(f);
  }
};
[[maybe_unused]] ::testing::Environment* const table_writer = ::testing::AddGlobalTestEnvironment(new TableWriter);

// Injects every fault into every call of each job; the run without a fault
// must come out whole too.
void check(const std::vector<Job>& jobs) {
  for (const Job& job : jobs) {
    const std::vector<Row> rows = inject(job);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows.front().verdict.wrong.empty()) << job.name << " without a fault";
    for (const Row& r : rows) {
      for (const std::string& w : r.verdict.wrong) {
        ADD_FAILURE() << job.name << ", call " << r.shot.at << " (" << r.shot.op << " " << r.shot.path << ") "
                      << fault_name(r.shot.fault) << ": " << w << " [" << r.verdict.outcome << "]";
      }
    }
    EXPECT_GT(rows.size(), 1u) << job.name << " makes no call";
    all_rows().insert(all_rows().end(), rows.begin(), rows.end());
  }
}

void dispatched(Run& r, std::vector<const char*> argv) {
  argv.insert(argv.begin(), "boxtool");
  dispatch(r.sys, Args{static_cast<int>(argv.size()), const_cast<char* const*>(argv.data())});
}

bool shelled(const Run& r, const std::string& command) {
  return std::find(r.sys.shelled.begin(), r.sys.shelled.end(), command) != r.sys.shelled.end();
}

// The log lines of the calls that were made (not the lines of their faults).
V made(const Run& r, const std::string& op) {
  V out;
  for (const std::string& line : r.sys.calls(op)) {
    if (line.find(" -> ") == std::string::npos) out.push_back(line);
  }
  return out;
}

std::string joined(const V& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out.empty() ? "none" : out;
}

std::vector<std::string> lines_of(const std::string& text) {
  V out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// ---------------------------------------------------------------- dispatch

std::vector<Job> dispatch_jobs() {
  std::vector<Job> jobs;
  jobs.push_back({"-b /m", [](Run& r) { r.sys.folder("/m"); }, [](Run& r) { dispatched(r, {"-b", "/m"}); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    V have;
                    for (const char* f : {"Music", "Photos", "Videos", "Documents"}) {
                      const std::string path = std::string("/m/") + f;
                      if (r.sys.exists(path)) {
                        have.push_back(f);
                      } else {
                        v.expect(shot.hit({"mkdir"}, path), path + " not made, though its own creation did not fail");
                      }
                    }
                    v.says("folders: " + joined(have));
                    v.expect(r.sys.output.empty(), "prints");
                  }});
  jobs.push_back({"-rb", [](Run&) {}, [](Run& r) { dispatched(r, {"-rb"}); },
                  [](Run& r, const Shot&, Verdict& v) {
                    v.says(r.sys.log.size() >= 2 && r.sys.log[0] == "sleep 3" && r.sys.log[1] == "shell reboot"
                               ? "reboot after 3 s"
                               : "?");
                    v.expect(shelled(r, "reboot") && r.sys.log[0] == "sleep 3", "no reboot after the pause");
                  }});
  jobs.push_back({"-onetime_init", [](Run&) {}, [](Run& r) { dispatched(r, {"-onetime_init"}); },
                  [](Run& r, const Shot&, Verdict& v) {
                    v.says("\"" + shown(r.sys.output) + "\", vorlank started");
                    v.expect(r.sys.output == "===onetime_init===\n" && shelled(r, "vorlank -c&"), "not its line and start");
                  }});
  return jobs;
}

// ----------------------------------------------------------------- storage

const std::string kBlock(512, 'b');

// Disks a and b with re-read hooks that note the letter.
void disks(Run& r) {
  for (const char* letter : {"a", "b"}) {
    r.sys.device(std::string("/dev/sd") + letter, kBlock).ioctl = [&r, letter](unsigned long request, void*) {
      if (request == BLKRRPART) r.notes += letter;
      return 0;
    };
  }
}

// A box with disk a's partition a1 mounted and readable, disk b with an
// unmounted partition, an empty folder left behind (sdc1) and a folder that
// holds a file (sdd1); usbmount releases the folder it is given.
void mounted_box(Run& r) {
  disks(r);
  r.sys.device("/dev/sda1", kBlock);
  r.sys.device("/dev/sdb1", kBlock);
  r.sys.file("/proc/partitions",
             "major minor  #blocks  name\n\n  31        0        512 mtdblock0\n   8        0    7761920 sda\n"
             "   8        1    7761856 sda1\n   8       16    1000000 sdb\n   8       17     999000 sdb1\n");
  r.sys.file("/proc/mounts",
             "rootfs / rootfs rw 0 0\nproc /proc proc rw,relatime 0 0\n"
             "/dev/sda1 /var/tmp/usb/sda1 vfat rw,relatime,fmask=0022 0 0\n");
  r.sys.folder("/var/tmp/usb/sda1").busy = true;
  r.sys.folder("/var/tmp/usb/sdc1");
  r.sys.file("/var/tmp/usb/sdd1/notes.txt", "kept");
  r.sys.on_spawn = [&r](const V& argv) {
    if (argv.size() == 3 && argv[0] == "usbmount" && argv[1] == "vorlank_umount") {
      r.released += argv[2] + " ";
      if (FakeSys::Node* folder = r.sys.node("/var/tmp/usb/" + argv[2])) folder->busy = false;
    }
    return 0;
  };
}

// What a pass or a sweep did to the mount root: the folders in use or holding
// anything stay; sda1 is released only when its own read test failed.
void judge_mount_root(Run& r, const Shot& shot, Verdict& v, bool reconciler) {
  V removed, tried;
  for (const std::string& line : made(r, "rmdir")) {
    const std::string path = line.substr(6);
    (r.sys.exists(path) ? tried : removed).push_back(path.substr(13));
  }
  v.says("removed: " + joined(removed));
  if (!tried.empty()) v.says("tried, refused: " + joined(tried));
  v.expect(r.sys.exists("/var/tmp/usb/sda1"), "the mounted folder sda1 is gone");
  v.expect(r.sys.content("/var/tmp/usb/sdd1/notes.txt") == "kept", "the folder sdd1 lost what it holds");
  if (!reconciler) return;
  if (!r.released.empty()) v.says("released: " + r.released);
  // The read test of sda1 is the one check of a mounted partition: an open,
  // a read or a short read of it that fails is what releases the mount; one
  // that fails for want of memory, descriptors or space says nothing of it.
  v.expect(r.released.empty() || (r.released == "sda1 " && shot.hit_path("/dev/sda1") && !shot.exhausted()),
           "released the healthy, readable sda1");
  v.says("re-read: " + (r.notes.empty() ? std::string("none") : r.notes));
}

std::vector<Job> storage_jobs() {
  std::vector<Job> jobs;
  jobs.push_back({"-2", [](Run& r) { r.sys.device("/dev/sda", std::string(512, 'A')); },
                  [](Run& r) { dispatched(r, {"-2"}); },
                  [](Run& r, const Shot&, Verdict& v) {
                    // The dump of the block read whole, or nothing: 32 lines of 16 bytes.
                    const size_t lines = lines_of(r.sys.output).size();
                    v.says(r.sys.output.empty() ? "silent" : "dump of " + std::to_string(lines) + " lines");
                    v.expect(r.sys.output.empty() || (lines == 34 && r.sys.output.rfind("dump /dev/sda ", 0) == 0),
                             "a dump of part of the block");
                  }});
  jobs.push_back({"-3.1", disks, [](Run& r) { dispatched(r, {"-3.1"}); },
                  [](Run& r, const Shot&, Verdict& v) {
                    std::string tried;
                    for (const std::string& line : made(r, "open")) tried += line.back();
                    v.says("re-read: " + r.notes);
                    v.expect(tried == "abcdefghijklmnopqrstuvwxyz", "tried only " + tried);
                    v.expect(!r.sys.log.empty() && r.sys.log[0] == "sleep 20", "no pause first");
                  }});
  jobs.push_back({"-4", disks, [](Run& r) { dispatched(r, {"-4"}); },
                  [](Run& r, const Shot&, Verdict& v) {
                    v.says("\"" + shown(r.sys.output) + "\"");
                    v.expect(r.sys.output == (r.notes == "a" ? "code:0\n" : "code:-1\n"), "its line does not tell");
                  }});
  jobs.push_back({"-a b", disks, [](Run& r) { dispatched(r, {"-a", "b"}); },
                  [](Run& r, const Shot&, Verdict& v) {
                    v.says(r.notes == "b" ? "re-read b" : "not re-read");
                    v.expect(r.sys.output.empty() && (r.notes == "b" || r.notes.empty()), "another disk, or output");
                  }});
  jobs.push_back({"-3 pass", mounted_box, [](Run& r) { storage::check_mnt_cycle(r.sys); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    judge_mount_root(r, shot, v, true);
                    v.expect(r.sys.output.empty(), "prints");
                  }});
  jobs.push_back({"-3 pass, flag file", [](Run& r) {
                    mounted_box(r);
                    r.sys.file(storage::kMountingFlag);
                  },
                  [](Run& r) { storage::check_mnt_cycle(r.sys); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    const bool ran = !made(r, "open").empty();
                    v.says(ran ? "pass ran" : "pass skipped");
                    // Only a lookup that says the flag file is not there lets the pass run.
                    v.expect(!ran || (shot.hit({"stat"}, storage::kMountingFlag) && shot.says_gone()),
                             "ran while the mounting side holds the flag file");
                    judge_mount_root(r, shot, v, true);
                  }});
  jobs.push_back({"-f cycle", mounted_box, [](Run& r) { storage::chk_dir_cycle(r.sys); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    judge_mount_root(r, shot, v, false);
                    v.expect(r.notes.empty() && r.released.empty(), "touched a device or started a program");
                  }});
  return jobs;
}

// -------------------------------------------------------------- thumbnails

// A card: pictures with and without their thumbnail, a PDF with its
// thumbnail, a picture without an embedded one, orphans, and a sub-folder.
void card(Run& r) {
  thumb::test::fake_tools(r.sys);
  r.sys.folder("/var/tmp");
  r.sys.file("/m/a.jpg", "exif");
  r.sys.file("/m/.thumbnail/a.jpg", "made before");
  r.sys.file("/m/b.jpg", "exif");
  r.sys.file("/m/plain.jpg", "no embedded thumbnail");
  r.sys.file("/m/doc.pdf", "exif");
  r.sys.file("/m/.thumbnail/doc.JPG", "made before");
  r.sys.file("/m/.thumbnail/gone.jpg", "orphan");
  r.sys.file("/m/sub/c.JPG", "exif");
  r.sys.file("/m/sub/.thumbnail/c.JPG", "made before");
  r.sys.file("/m/sub/.thumbnail/old.JPG", "orphan");
  r.sys.file("/m/sub/d.jpeg", "exif");
}

const V kBefore = {"/m/.thumbnail/a.jpg", "/m/.thumbnail/doc.JPG", "/m/sub/.thumbnail/c.JPG"};
const V kSources = {"/m/a.jpg", "/m/doc.pdf", "/m/sub/c.JPG"};
const V kOrphans = {"/m/.thumbnail/gone.jpg", "/m/sub/.thumbnail/old.JPG"};
const std::vector<std::pair<std::string, std::string>> kPictures = {
    {"/m/a.jpg", "exif"},   {"/m/b.jpg", "exif"},     {"/m/plain.jpg", "no embedded thumbnail"},
    {"/m/doc.pdf", "exif"}, {"/m/sub/c.JPG", "exif"}, {"/m/sub/d.jpeg", "exif"}};

// Thumbnails whose source is there stay as they were; a thumbnail goes only
// when a lookup of its source said it is not there. New thumbnails hold what
// the tools took out of their own source.
void judge_card(Run& r, const Shot& shot, Verdict& v, const std::string& made_from) {
  V lost, made, orphans_left;
  for (size_t i = 0; i < kBefore.size(); ++i) {
    if (!r.sys.exists(kBefore[i])) {
      lost.push_back(kBefore[i]);
      const std::string folder = kSources[i].substr(0, kSources[i].rfind('/'));
      v.expect(shot.says_gone() && shot.hit({"stat", "opendir", "readdir"}) && shot.hit_path(folder),
               "removed " + kBefore[i] + " whose source is there");
    } else if (r.sys.content(kBefore[i]) != "made before") {
      // Made again, from its own source, only where a lookup said it is not there.
      v.says("made again: " + kBefore[i].substr(kBefore[i].rfind('/') + 1));
      v.expect(shot.says_gone() && shot.hit({"stat", "lstat"}, kBefore[i]), kBefore[i] + " was written over");
      const std::string from = "thumb(" + kSources[i] + ")";
      v.expect(thumb::test::shown(r.sys, kBefore[i]).find(from) != std::string::npos,
               kBefore[i] + " made from another source");
    }
  }
  for (const std::string& o : kOrphans) {
    if (r.sys.exists(o)) orphans_left.push_back(o);
  }
  // The pictures themselves are never touched, whatever fails.
  for (const auto& [picture, content] : kPictures) {
    v.expect(r.sys.exists(picture) && r.sys.content(picture) == content, picture + " lost or changed");
  }
  for (const std::string& f : files_under(r.sys, "/m")) {
    const size_t t = f.find("/.thumbnail/");
    if (t == std::string::npos || std::find(kBefore.begin(), kBefore.end(), f) != kBefore.end() ||
        std::find(kOrphans.begin(), kOrphans.end(), f) != kOrphans.end()) {
      continue;
    }
    // A thumbnail being made stays only where the fault kept it from going;
    // the next run's removal walk takes it.
    if (thumb::is_part_name(f.c_str() + t + 12)) {
      v.says("part left");
      v.expect(shot.hit_path(f), "left " + f + " behind");
      continue;
    }
    made.push_back(f.substr(t + 12));
    std::string source = f.substr(0, t + 1) + f.substr(t + 12);
    if (!r.sys.exists(source)) source = source.substr(0, source.rfind('.')) + ".pdf";
    const std::string from = "thumb(" + source + ")";
    const std::string held = thumb::test::shown(r.sys, f);
    v.expect(held != r.sys.content(f), f + " is no whole JPEG");
    v.expect(held.rfind(made_from.empty() ? from : made_from + "(" + from, 0) == 0, f + " holds " + held);
  }
  v.says("made: " + joined(made));
  if (!lost.empty()) v.says("lost: " + joined(lost));
  v.says("orphans left: " + std::to_string(orphans_left.size()));
}

std::vector<Job> thumbnail_jobs() {
  std::vector<Job> jobs;
  jobs.push_back({"-m /m", card, [](Run& r) { dispatched(r, {"-m", "/m"}); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    judge_card(r, shot, v, "");
                    v.expect(!r.sys.shelled.empty() && r.sys.shelled.back() == kDropCaches, "no cache drop at the end");
                    v.expect(r.sys.output.empty(), "prints");
                  }});
  jobs.push_back({"-e /m", card, [](Run& r) { dispatched(r, {"-e", "/m"}); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    judge_card(r, shot, v, "72x72");
                    v.expect(!r.sys.exists("/m/.thumbnail/plain.jpg"), "plain.jpg got a thumbnail not its own");
                  }});
  return jobs;
}

// -------------------------------------------------------------- web server

constexpr const char* kListing = "  PID USER       VSZ STAT COMMAND\n  321 root      2000 S    webs\n";

// webs on port 80 as the letter says (a answers, s hangs, x refuses, t holds
// the port and takes no connection); the listing names it with id 321.
void webs(Run& r, char how, uint8_t misses) {
  r.watch.misses = misses;
  r.sys.folder("/var/run");
  r.sys.on_shell = [&r](const std::string& command) {
    if (command == "ps>/var/ps") r.sys.file("/var/ps", kListing);
    return 0;
  };
  r.sys.on_connect = [how](FakeSys::Socket& s) {
    if (how == 'x') return ECONNREFUSED;
    if (how == 't') return EINPROGRESS;
    if (how == 'a') s.reply = "HTTP/1.1 200 OK\r\n";
    return 0;
  };
}

// What one cycle of the health watchdog ran; a restart only ever signals the
// process the listing names, and only the sixth silent cycle restarts.
void judge_health(Run& r, const Shot& shot, Verdict& v, char how, uint8_t before) {
  V ran;
  for (const std::string& c : r.sys.shelled) {
    if (c != "ps>/var/ps") ran.push_back("\"" + c + "\"");
  }
  v.says("ran " + joined(ran) + ", counter " + std::to_string(before) + "->" + std::to_string(r.watch.misses));
  for (const std::string& c : r.sys.shelled) {
    if (c == "webs&") {
      v.expect(how == 'x' || how == 't' || (shot.hit({"connect"}) && !shot.exhausted()),
               "started webs while it accepts connections");
    } else if (c.rfind("kill ", 0) == 0) {
      v.expect(c == "kill 321;kill -CONT 321;sleep 1;webs&", "signals another process: " + c);
      v.expect(before == 0, "restarted before the sixth silent cycle");
      // A server that answers is killed only when the read of its reply
      // failed on the connection: never for want of anything on this box.
      v.expect(how != 'a' || (shot.hit({"read"}, "127.0.0.1:80") && !shot.exhausted()),
               "killed a server that answers");
    } else if (c == "sleep 1;webs&") {
      v.expect(before == 0, "restarted before the sixth silent cycle");
      v.expect(shot.hit_path("/var/ps") || shot.hit({"shell"}, "ps>/var/ps"), "lost the id the listing holds");
    } else {
      v.expect(c == "ps>/var/ps", "ran " + c);
    }
  }
}

std::vector<Job> web_jobs() {
  std::vector<Job> jobs;
  jobs.push_back({"-c answering", [](Run& r) { webs(r, 'a', 2); },
                  [](Run& r) { websup::chk_web_cycle(r.sys, r.watch); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    judge_health(r, shot, v, 'a', 2);
                    v.expect(r.watch.misses >= 1, "counted more than one silent cycle");
                  }});
  jobs.push_back({"-c hanging, 6th cycle", [](Run& r) { webs(r, 's', 0); },
                  [](Run& r) { websup::chk_web_cycle(r.sys, r.watch); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    judge_health(r, shot, v, 's', 0);
                    const bool restarted = r.watch.misses == websup::kMisses;
                    // No probe without a non-blocking socket; a probe this box
                    // had no memory for is no word on the server.
                    v.expect(restarted || shot.hit({"socket", "connect", "nonblock"}) ||
                                 (shot.exhausted() && shot.hit({"write", "read"}, "127.0.0.1:80")),
                             "no restart of the hanging server");
                  }});
  jobs.push_back({"-c answers, 6th cycle", [](Run& r) { webs(r, 'a', 0); },
                  [](Run& r) { websup::chk_web_cycle(r.sys, r.watch); },
                  [](Run& r, const Shot& shot, Verdict& v) { judge_health(r, shot, v, 'a', 0); }});
  jobs.push_back({"-c not accepting, 6th", [](Run& r) { webs(r, 't', 0); },
                  [](Run& r) { websup::chk_web_cycle(r.sys, r.watch); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    judge_health(r, shot, v, 't', 0);
                    const bool restarted = r.watch.misses == websup::kMisses && shelled(r, "kill 321;kill -CONT 321;sleep 1;webs&");
                    // A connect that fails otherwise is a refusal; one this box
                    // had no memory for is no word on the server.
                    v.expect(restarted || shot.hit({"socket", "connect"}) || shot.hit_path("/var/ps") ||
                                 shot.hit({"shell"}, "ps>/var/ps"),
                             "the server that holds the port is not killed");
                  }});
  jobs.push_back({"-c not accepting", [](Run& r) { webs(r, 't', 3); },
                  [](Run& r) { websup::chk_web_cycle(r.sys, r.watch); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    judge_health(r, shot, v, 't', 3);
                    v.expect(r.watch.misses == 2 || shot.hit({"socket", "connect"}), "the time-out not counted");
                  }});
  jobs.push_back({"-c refused", [](Run& r) { webs(r, 'x', 3); },
                  [](Run& r) { websup::chk_web_cycle(r.sys, r.watch); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    judge_health(r, shot, v, 'x', 3);
                    v.expect(r.watch.misses == 3, "a refused connect changed the counter");
                    v.expect(shelled(r, "webs&") || shot.hit({"socket"}) || (shot.exhausted() && shot.hit({"connect"})),
                             "webs not started");
                  }});
  jobs.push_back({"-d webs", [](Run& r) { webs(r, 'a', 5); }, [](Run& r) { dispatched(r, {"-d", "webs"}); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    v.says("\"" + shown(r.sys.output) + "\"");
                    const bool lost = shot.hit_path("/var/ps") || shot.hit({"shell"}, "ps>/var/ps");
                    v.expect(r.sys.output == "webs PID:321\n" || (lost && r.sys.output == "webs PID:0\n"),
                             "not the id of the listing");
                  }});
  jobs.push_back({"-i share", [](Run& r) { webs(r, 'a', 5); }, [](Run& r) { dispatched(r, {"-i", "share"}); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    const std::string request = "GET /WEBS_FILES_CLOSE.share.vorlankcmd HTTP/1.1\r\n\r\n";
                    const std::string sent = r.sys.sockets.empty() ? "" : r.sys.sockets[0].sent;
                    if (sent == request) {
                      v.says("request sent");
                    } else if (sent.empty()) {
                      v.says("nothing sent");
                    } else {
                      // The result of the write is not looked at: the server
                      // sees a request line that never ends.
                      v.says(std::to_string(sent.size()) + " of " + std::to_string(request.size()) +
                             " bytes sent, not looked at");
                    }
                    v.expect(request.compare(0, sent.size(), sent) == 0, "sent something else");
                    v.expect(sent == request || sent.empty() || shot.fault == Fault::kShort, "cut without a short write");
                    v.expect(r.sys.output.empty(), "prints");
                  }});
  auto proc = [](Run& r, bool with_webs) {
    r.sys.file("/proc/1/status", "Name:\tinit\nState:\tS (sleeping)\n");
    r.sys.file("/proc/7/status", "Name:\tsh\n");
    if (with_webs) r.sys.file("/proc/42/status", "Name:\twebs\nState:\tS (sleeping)\n");
    r.sys.file("/proc/self/status", "Name:\tboxtool\n");
  };
  jobs.push_back({"-j webs running", [proc](Run& r) { proc(r, true); },
                  [](Run& r) { websup::chk_web_isExist_cycle(r.sys); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    const bool started = shelled(r, "webs&");
                    v.says(started ? "webs started" : "left alone");
                    if (!r.sys.output.empty()) v.says("\"" + r.sys.output + "\"");
                    // A lookup that fails does not find webs: the presence watchdog
                    // knows no better than to start it.
                    v.expect(!started || shot.hit_path("/proc"), "started a second webs");
                    v.expect(r.sys.output.empty() || (r.sys.output == "Cannot open /proc" && shot.hit({"opendir"}, "/proc")),
                             "prints " + r.sys.output);
                    v.expect(r.sys.log.back() == "sleep 5", "no pause");
                  }});
  jobs.push_back({"-j webs gone", [proc](Run& r) { proc(r, false); },
                  [](Run& r) { websup::chk_web_isExist_cycle(r.sys); },
                  [](Run& r, const Shot&, Verdict& v) {
                    v.says(shelled(r, "webs&") ? "webs started" : "left alone");
                    v.expect(std::count(r.sys.shelled.begin(), r.sys.shelled.end(), "webs&") == 1, "not started once");
                  }});
  jobs.push_back({"-o", [](Run& r) { r.sys.file("/var/run/webs.pid", "321\n"); }, [](Run& r) { dispatched(r, {"-o"}); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    const V restart = {"killall webs", "rm -rf /var/run/webs.pid", "webs&"};
                    v.says(r.sys.output.empty() ? "silent, nothing run" : "\"" + shown(r.sys.output) + "\", restart");
                    if (r.sys.output.empty()) {
                      v.expect(r.sys.shelled.empty(), "ran something silently");
                      v.expect(shot.hit_path("/var/run/webs.pid"), "no restart though the pid file names 321");
                    } else {
                      v.expect(r.sys.output == "reinit webs \n" && r.sys.shelled == restart, "not the restart");
                    }
                  }});
  return jobs;
}

// ---------------------------------------------------------------- wireless

std::vector<Job> wireless_jobs() {
  std::vector<Job> jobs;
  // wlan0 is up but not connected, wlan1 is connected: the command is held back.
  jobs.push_back({"-1 wlan0_wlan1 0 cmd", [](Run& r) {
                    r.sys.on_socket_ioctl = [](unsigned long request, void* arg) {
                      auto* wrq = static_cast<iwreq*>(arg);
                      const std::string name(wrq->ifr_ifrn.ifrn_name, strnlen(wrq->ifr_ifrn.ifrn_name, IFNAMSIZ));
                      if (name != "wlan0" && name != "wlan1") return errno = ENODEV, -1;
                      if (request == SIOCGIWNAME) return 0;
                      if (request != wireless::kLinkStateRequest) return errno = EOPNOTSUPP, -1;
                      static_cast<unsigned char*>(wrq->u.data.pointer)[0] = name == "wlan1" ? wireless::kConnected : 0;
                      return 0;
                    };
                  },
                  [](Run& r) { dispatched(r, {"-1", "wlan0_wlan1", "0", "echo", "hi"}); },
                  [](Run& r, const Shot& shot, Verdict& v) {
                    const bool ran = !r.sys.shelled.empty();
                    v.says(ran ? "command run" : "command held back");
                    // A request that fails counts as not connected.
                    v.expect(!ran || shot.hit({"socket", "ioctl"}), "ran though wlan1 is connected");
                    v.expect(!ran || r.sys.shelled == V{"echo hi "}, "ran something else");
                    v.expect(r.sys.output.empty(), "prints");
                  }});
  // The settings file holds the lines before the job and then only whole
  // lines of the job, in their order.
  auto settings = [](const std::string& key1, const std::string& key2, const std::string& value) {
    return [=](Run& r, const Shot&, Verdict& v) {
      const std::string earlier = "HW_WLAN0_MAC=00e04c000001\n";
      const std::string all = r.sys.content(wireless::kSettingsFile);
      v.expect(all.compare(0, earlier.size(), earlier) == 0, "the earlier lines changed");
      const V lines = lines_of(all.substr(std::min(all.size(), earlier.size())));
      V keys;
      for (const std::string& line : lines) {
        const bool first = line == key1 + "=" + value + "\n", second = line == key2 + "=" + value + "\n";
        v.expect(first || second, "a partial or foreign line: \"" + shown(line) + "\"");
        keys.push_back(first ? key1 : second ? key2 : "?");
      }
      v.says("added: " + joined(keys));
      v.expect(keys.size() < 2 || (keys[0] == key1 && keys[1] == key2 && keys.size() == 2), "lines out of order");
      v.expect(r.sys.output.empty() && r.sys.errors.empty(), "prints");
    };
  };
  auto file = [](Run& r) { r.sys.file(wireless::kSettingsFile, "HW_WLAN0_MAC=00e04c000001\n"); };
  jobs.push_back({"-g", file, [](Run& r) { dispatched(r, {"-g", "SSID=\"ABCDEFGHIJKL\"", "Box-"}); },
                  settings("DEF_WLAN0_SSID", "DEF_WLAN0_WSC_SSID", "Box-FGHIJKL")});
  jobs.push_back({"-h", file, [](Run& r) { dispatched(r, {"-h", "pass phrase$1"}); },
                  settings("DEF_WLAN0_WPA_PSK", "DEF_WLAN0_WSC_PSK", "pass phrase$1")});
  return jobs;
}

// ------------------------------------------------------------------- flash

std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + (i >> 8) * 7 + seed) & 0xff);
  return s;
}
const std::string kPart = pattern(0x20000, 1);
const std::string kBackup = pattern(0x10000, 101);

void partitions(Run& r) {
  r.sys.device(flash::kFirstPartition, kPart);
  r.sys.device(flash::kBackupPartition, kBackup);
}

// One line, always; the destination holds what it held or the whole region;
// the success line only over a whole region.
Job region_job(const char* sw, const flash::Region& region, bool backup) {
  return {sw, partitions, [sw](Run& r) { dispatched(r, {sw}); },
          [region, backup](Run& r, const Shot&, Verdict& v) {
            const size_t size = region.end - region.start, at = region.start - flash::kRegionsBase;
            const std::string dest_path = backup ? flash::kBackupPartition : flash::kFirstPartition;
            const std::string& before = backup ? kBackup : kPart;
            std::string whole = before;
            whole.replace(backup ? at : region.start, size,
                          backup ? kPart.substr(region.start, size) : kBackup.substr(at, size));
            const std::string dest = r.sys.content(dest_path);
            const bool done = dest == whole && dest != before;
            const std::string name = backup ? region.backup_name : region.restore_name;
            const bool success = r.sys.output == name + (backup ? ":Write to backup partition successful.\n\n"
                                                                 : ":Write partition successful.\n\n");
            v.says("\"" + shown(r.sys.output) + "\", destination " + (done ? "whole" : dest == before ? "untouched" : "PARTIAL"));
            v.expect(dest == before || done, "a partial region");
            v.expect(!success || done, "success over a region that is not whole");
            // The success line is followed by an empty line.
            const V lines = lines_of(r.sys.output);
            v.expect(r.sys.output.rfind(name + ":", 0) == 0 && (lines.size() == 1 || (success && lines.size() == 2)),
                     "not one line");
            v.expect(r.sys.content(backup ? flash::kFirstPartition : flash::kBackupPartition) == (backup ? kPart : kBackup),
                     "the source changed");
          }};
}

std::string otp_record(const std::string& command, const std::string& argument) {
  std::string record(60, '\0');
  record.replace(0, command.size(), command);
  record.replace(10, argument.size(), argument);
  return record;
}

// The record whole and silent, or nothing or part of it and the error line.
auto otp_judge(V arguments) {
  return [arguments](Run& r, const Shot&, Verdict& v) {
    const std::string sent = r.sys.content(flash::kOtpEntry);
    bool whole = false;
    for (const std::string& a : arguments) whole = whole || sent == otp_record(a.substr(0, a.find(' ')), a.substr(a.find(' ') + 1));
    v.says((r.sys.output.empty() ? "silent" : "\"" + shown(r.sys.output) + "\"") + ", " +
           (whole ? "record sent" : sent.empty() ? "nothing sent" : std::to_string(sent.size()) + " bytes sent"));
    v.expect(whole || !r.sys.output.empty(), "part of a record, or none, without a word");
    v.expect(sent.empty() || whole || r.sys.output == "write error\n", "a partial record");
    v.expect(r.sys.output.empty() || r.sys.output == "write error\n" || r.sys.output == "/proc open error\n",
             "prints " + r.sys.output);
  };
}

std::vector<Job> flash_jobs() {
  std::vector<Job> jobs;
  const char* backups[] = {"-h2b", "-d2b", "-c2b"};
  const char* restores[] = {"-b2h", "-b2d", "-b2c"};
  for (size_t i = 0; i < flash::kRegions.size(); ++i) jobs.push_back(region_job(backups[i], flash::kRegions[i], true));
  for (size_t i = 0; i < flash::kRegions.size(); ++i) jobs.push_back(region_job(restores[i], flash::kRegions[i], false));
  auto probe = [](Run& r, const Shot&, Verdict& v) {
    V heads;
    for (const std::string& line : lines_of(r.sys.output)) heads.push_back(line.substr(0, std::min<size_t>(line.find(' '), 16)));
    v.says(std::to_string(heads.size()) + " lines: " + joined(heads));
  };
  jobs.push_back({"-5", [](Run& r) { r.sys.device("/dev/mtdblock0", pattern(8192, 5)); }, [](Run& r) { dispatched(r, {"-5"}); },
                  [probe](Run& r, const Shot& shot, Verdict& v) {
                    probe(r, shot, v);
                    const V lines = lines_of(r.sys.output);
                    v.expect(!lines.empty() && lines.back() == "code:0\n", "does not end with its code line");
                  }});
  jobs.push_back({"-6", [](Run& r) { r.sys.file("/var/tmp/usb/sda1/x.exe", pattern(2500, 6)); },
                  [](Run& r) { dispatched(r, {"-6"}); },
                  [](Run& r, const Shot&, Verdict& v) {
                    v.says(r.sys.output.empty() ? "silent" : "\"" + shown(r.sys.output) + "\"");
                    long last = 0;
                    for (const std::string& line : lines_of(r.sys.output)) {
                      const long n = std::strtol(line.c_str() + 4, nullptr, 10);
                      v.expect(line.rfind("cnt:", 0) == 0 && n > last && n <= 2500, "counts " + line);
                      last = n;
                    }
                  }});
  jobs.push_back({"-7 1024", [](Run& r) { r.sys.device("/dev/sda", pattern(3000, 7)); },
                  [](Run& r) { dispatched(r, {"-7", "1024"}); },
                  [probe](Run& r, const Shot& shot, Verdict& v) {
                    probe(r, shot, v);
                    v.expect(r.sys.output.rfind("len:1024\n", 0) == 0, "no len line first");
                  }});
  jobs.push_back({"-8", [](Run& r) {
                    r.sys.device("/dev/mtdblock0").ioctl = [&r](unsigned long request, void*) {
                      if (request == BLKFLSBUF) r.notes = "flushed";
                      return 0;
                    };
                  },
                  [](Run& r) { dispatched(r, {"-8"}); },
                  [](Run& r, const Shot&, Verdict& v) {
                    v.says(r.notes.empty() ? "not flushed" : r.notes);
                    v.expect(r.sys.output.empty(), "prints");
                  }});
  auto otp_entry = [](Run& r) {
    r.sys.file(flash::kOtpEntry);
    r.sys.file("/proc/uptime", "1234.56 999.00\n");
  };
  jobs.push_back({"-9 set colour=red 7", otp_entry, [](Run& r) { dispatched(r, {"-9", "set", "colour=red", "7"}); },
                  otp_judge({"set red 7"})});
  // An uptime that can't be read leaves the argument empty, never cut.
  jobs.push_back({"-9 time", otp_entry, [](Run& r) { dispatched(r, {"-9", "time"}); },
                  otp_judge({"time 1234.56 999.00\n", "time "})});
  return jobs;
}

// A box that stays out of memory, descriptors, processes or space from any
// call on: no job releases, signals or removes anything on it.
TEST(FaultInjection, NothingIsDecidedOnAnExhaustedBox) {
  std::vector<Job> jobs;
  for (const auto& list : {dispatch_jobs(), storage_jobs(), thumbnail_jobs(), web_jobs(), wireless_jobs(), flash_jobs()}) {
    jobs.insert(jobs.end(), list.begin(), list.end());
  }
  for (const Job& job : jobs) {
    const std::vector<Row> rows = exhaust(job);
    EXPECT_GT(rows.size(), 1u) << job.name << " makes no call";
    for (const Row& r : rows) {
      for (const std::string& w : r.verdict.wrong) {
        ADD_FAILURE() << job.name << ", from call " << r.shot.at << " (" << r.shot.op << " " << r.shot.path << ") on, "
                      << fault_name(r.shot.fault) << ": " << w;
      }
    }
    all_rows().insert(all_rows().end(), rows.begin(), rows.end());
  }
}

TEST(FaultInjection, CommandDispatchJobs) { check(dispatch_jobs()); }
TEST(FaultInjection, StorageJobs) { check(storage_jobs()); }
TEST(FaultInjection, ThumbnailJobs) { check(thumbnail_jobs()); }
TEST(FaultInjection, WebServerJobs) { check(web_jobs()); }
TEST(FaultInjection, WirelessJobs) { check(wireless_jobs()); }
TEST(FaultInjection, FlashJobs) { check(flash_jobs()); }

}  // namespace
}  // namespace box::test
