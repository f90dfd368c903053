// The endless loops (-3, -f, -c, -j) run 10,000 cycles against a fake box
// whose medium comes and goes and whose web server answers, hangs and dies:
// they must hold as many descriptors and as much heap after the last cycle as
// after the first round of the box's changes, and keep doing their work.
// With BOX_SOAK_FIGURES set, each soak prints its figures (bench/soak).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boxtool/storage/reconcile.h"
#include "boxtool/storage/sweep.h"
#include "boxtool/websup/watchdog.h"
#include "tests/fake_sys.h"
#include "tests/reliability/heap.h"

namespace box::test {
namespace {

constexpr int kCycles = 10000;

struct Figures {
  size_t fds_before = 0, heap_before = 0;  // before the first cycle
  size_t fds_start = 0, heap_start = 0;    // after the first round of changes
  size_t fds_end = 0, heap_end = 0;        // after the last cycle
};

// Runs cycle(i) for i from 0 to kCycles - 1 and takes the figures. The box's
// changes repeat every period cycles, so after the first period and after
// the last the fake holds the same world: whatever the heap holds more then
// was kept by the loop. (The first period also sizes the fake's own tables.)
template <class Cycle>
Figures soak(const char* loop, FakeSys& sys, int period, Cycle&& cycle) {
  static_assert(kCycles % 20 == 0);
  sys.record = false;
  Figures f;
  f.fds_before = sys.open_handles();
  f.heap_before = heap_in_use();
  int i = 0;
  for (; i < period; ++i) cycle(i);
  f.fds_start = sys.open_handles();
  f.heap_start = heap_in_use();
  for (; i < kCycles; ++i) cycle(i);
  f.fds_end = sys.open_handles();
  f.heap_end = heap_in_use();
  if (std::getenv("BOX_SOAK_FIGURES") != nullptr) {
    std::printf("soak %-3s cycles %d  descriptors %zu -> %zu (%zu before the first cycle)  "
                "heap bytes %zu -> %zu (%zu before the first cycle)\n",
                loop, kCycles, f.fds_start, f.fds_end, f.fds_before, f.heap_start, f.heap_end, f.heap_before);
  }
  return f;
}

void expect_steady(const Figures& f) {
  EXPECT_EQ(f.fds_start, 0u);
  EXPECT_EQ(f.fds_end, f.fds_start);
  EXPECT_EQ(f.heap_end, f.heap_start);
}

// A card in the slot's life, one step a cycle, eight steps a round: the slot
// is empty and the mounting side has left an empty folder behind; a card is
// inserted; it is mounted; the mounting side holds the flag file; the card
// stops answering reads; it is mounted again and pulled out while mounted;
// its folder is left empty; all is quiet.
struct Slot {
  static constexpr int kPeriod = 8;
  static constexpr const char* kFolder = "/var/tmp/usb/sda1";
  static constexpr const char* kStray = "/var/tmp/usb/sdc1";
  const std::string kSystemMounts = "rootfs / rootfs rw 0 0\nproc /proc proc rw,relatime 0 0\n";
  const std::string kCardMount = kSystemMounts + "/dev/sda1 /var/tmp/usb/sda1 vfat rw,relatime,fmask=0022 0 0\n";
  const std::string kNoCard = "major minor  #blocks  name\n\n  31        0        512 mtdblock0\n";
  const std::string kCard = kNoCard + "   8        0    7761920 sda\n   8        1    7761856 sda1\n";
  const std::string kBlock = std::string(512, 'x');

  FakeSys& sys;
  bool listed = false, mounted = false;
  int releases = 0;  // usbmount runs
  int removed = 0;   // rounds whose end found both folders gone

  explicit Slot(FakeSys& s) : sys(s) {
    sys.folder(storage::kMountRoot);
    sys.on_spawn = [this](const std::vector<std::string>& argv) {
      if (argv.size() == 3 && argv[0] == "usbmount" && argv[2] == "sda1") {
        ++releases;
        unmount();
      }
      return 0;
    };
  }
  void mount() {
    mounted = true;
    sys.folder(kFolder).busy = true;
  }
  void unmount() {
    mounted = false;
    if (FakeSys::Node* folder = sys.node(kFolder)) folder->busy = false;
  }
  void insert() {
    listed = true;
    sys.device("/dev/sda", kBlock);
    sys.device("/dev/sda1", kBlock);
  }
  void pull() {
    listed = false;
    sys.unlink("/dev/sda");
    sys.unlink("/dev/sda1");
  }

  // Sets the box up for cycle i. Without usbmount (the -f soak) the mounting
  // side itself releases a mount whose card failed or went.
  void step(int i, bool outside_releases) {
    switch (i % kPeriod) {
      case 0:
        sys.folder(kStray);
        break;
      case 1:
        insert();
        break;
      case 2:
        mount();
        break;
      case 3:
        sys.file(storage::kMountingFlag);
        break;
      case 4:
        sys.unlink(storage::kMountingFlag);
        sys.node("/dev/sda1")->read_errno = EIO;
        if (outside_releases) unmount();
        break;
      case 5:
        sys.node("/dev/sda1")->read_errno = 0;
        mount();
        pull();
        if (outside_releases) unmount();
        break;
      case 6:
        break;
      case 7:
        removed += !sys.exists(kFolder) && !sys.exists(kStray);
        break;
    }
    sys.file("/proc/partitions", listed ? kCard : kNoCard);
    sys.file("/proc/mounts", mounted ? kCardMount : kSystemMounts);
  }
};

TEST(Soak, ReconcilerPasses) {
  FakeSys sys;
  Slot slot(sys);
  int skipped = 0;
  const Figures f = soak("-3", sys, Slot::kPeriod, [&](int i) {
    slot.step(i, false);
    skipped += storage::check_mnt_cycle(sys) == 1;
  });
  expect_steady(f);
  // Each round: the flag file skips one pass; the unreadable card and the
  // pulled one are released once each; both folders are gone at its end.
  constexpr int kRounds = kCycles / Slot::kPeriod;
  EXPECT_EQ(skipped, kRounds);
  EXPECT_EQ(slot.releases, 2 * kRounds);
  EXPECT_EQ(slot.removed, kRounds);
}

TEST(Soak, SweeperCycles) {
  FakeSys sys;
  Slot slot(sys);
  const Figures f = soak("-f", sys, Slot::kPeriod, [&](int i) {
    slot.step(i, true);
    storage::chk_dir_cycle(sys);
  });
  expect_steady(f);
  EXPECT_EQ(slot.releases, 0);
  EXPECT_EQ(slot.removed, kCycles / Slot::kPeriod);
}

// The web server, one letter a cycle, twenty a round:
//   a  answers    s  accepts and hangs    c  accepts and closes
//   e  accepts, and the read fails        x  refuses    n  no socket
// Six hanging cycles after an answer restart it once a round; the counter is
// back at 5 when the round ends.
constexpr char kServer[] = "assssssxnacesxsacssa";
static_assert(sizeof kServer - 1 == 20);

TEST(Soak, HealthWatchdogCycles) {
  FakeSys sys;
  websup::HealthWatch watch;
  const std::string listing = "  PID USER       VSZ STAT COMMAND\n  321 root      2000 S    webs\n";
  char now = 'a';
  int starts = 0, restarts = 0, listings = 0;
  sys.on_shell = [&](const std::string& command) {
    if (command == "ps>/var/ps") {
      ++listings;
      sys.file("/var/ps", listing);
    }
    starts += command == "webs&";
    restarts += command == "kill 321;kill -CONT 321;sleep 1;webs&";
    return 0;
  };
  sys.on_connect = [&now](FakeSys::Socket& s) {
    if (now == 'x') return ECONNREFUSED;
    if (now == 'a') s.reply = "HTTP/1.1 200 OK\r\n";
    s.eof = now == 'c';
    return 0;
  };
  sys.fault = [&now](const std::string& op, const std::string&) { return now == 'e' && op == "read" ? ECONNRESET : 0; };
  sys.folder("/var");
  const int period = sizeof kServer - 1;
  const Figures f = soak("-c", sys, period, [&](int i) {
    now = kServer[i % period];
    sys.socket_errno = now == 'n' ? EMFILE : 0;
    websup::chk_web_cycle(sys, watch);
  });
  expect_steady(f);
  EXPECT_TRUE(sys.sockets.empty());
  constexpr int kRounds = kCycles / 20;
  EXPECT_EQ(restarts, kRounds);
  EXPECT_EQ(listings, kRounds);
  EXPECT_EQ(starts, 2 * kRounds);
  EXPECT_EQ(watch.misses, websup::kMisses);
}

TEST(Soak, PresenceWatchdogCycles) {
  // webs runs, dies, is started again by the watchdog, runs; /proc holds a
  // few other processes around it.
  FakeSys sys;
  sys.file("/proc/1/status", "Name:\tinit\nState:\tS (sleeping)\n");
  sys.file("/proc/7/status", "Name:\tsh\n");
  sys.file("/proc/self/status", "Name:\tboxtool\n");
  sys.file("/proc/uptime", "1234.5 1000.0\n");
  int starts = 0;
  sys.on_shell = [&](const std::string& command) {
    if (command == "webs&") {
      ++starts;
      sys.file("/proc/42/status", "Name:\twebs\nState:\tS (sleeping)\n");
    }
    return 0;
  };
  sys.file("/proc/42/status", "Name:\twebs\nState:\tS (sleeping)\n");
  constexpr int kPeriod = 4;
  const Figures f = soak("-j", sys, kPeriod, [&](int i) {
    if (i % kPeriod == 1) {  // webs dies
      sys.unlink("/proc/42/status");
      sys.rmdir("/proc/42");
    }
    websup::chk_web_isExist_cycle(sys);
  });
  expect_steady(f);
  EXPECT_EQ(starts, kCycles / kPeriod);
  EXPECT_EQ(sys.output, "");
}

}  // namespace
}  // namespace box::test
