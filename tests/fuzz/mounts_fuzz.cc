// Fuzzes the reconciler's pass and the sweeper's cycle over arbitrary
// /proc/partitions and /proc/mounts texts: usbmount is only ever asked for a
// folder named in the mount list (as written, or with the kernel's escapes
// of a blank, tab, line feed and backslash decoded), only folders under the
// mount root are removed, a mounted or filled folder survives, the table
// stays terminated and every file is closed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boxtool/storage/reconcile.h"
#include "boxtool/storage/sweep.h"
#include "tests/fake_sys.h"
#include "tests/fuzz/fuzz.h"

namespace {
// The text with "\040", "\011", "\012" and "\134" made the characters they stand for.
std::string decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string code = text[i] == '\\' ? text.substr(i + 1, 3) : "";
    const char c = code == "040" ? ' ' : code == "011" ? '\t' : code == "012" ? '\n' : code == "134" ? '\\' : 0;
    if (c != 0) i += 3;
    out += c != 0 ? c : text[i];
  }
  return out;
}

void expect_world_kept(box::test::FakeSys& sys, const std::string& mounts) {
  for (const auto& argv : sys.spawned) {
    if (argv.size() != 3 || argv[0] != "usbmount" || argv[1] != "vorlank_umount") std::abort();
    if (mounts.find("sb/" + argv[2]) == std::string::npos && decoded(mounts).find("sb/" + argv[2]) == std::string::npos) {
      std::abort();
    }
  }
  for (const std::string& call : sys.calls("rmdir")) {
    const std::string path = call.substr(6);
    if (path.compare(0, 13, "/var/tmp/usb/") != 0 || path.size() == 13 || path[13] == '.') std::abort();
  }
  if (!sys.exists("/var/tmp/usb/sda1") || !sys.exists("/var/tmp/usb/full") || !sys.exists("/var/tmp/usb/.hidden")) {
    std::abort();
  }
  if (sys.open_handles() != 0) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  const auto readable = in.take<uint8_t>();
  const std::string partitions = in.text();
  const std::string mounts = in.rest();

  box::test::FakeSys sys;
  sys.file("/proc/partitions", partitions);
  sys.file("/proc/mounts", mounts);
  sys.folder("/var/tmp/usb/sda1").busy = true;  // mounted
  sys.file("/var/tmp/usb/full/file");
  sys.folder("/var/tmp/usb/.hidden");
  sys.folder("/var/tmp/usb/sdb1");
  sys.folder("/var/tmp/usb/sdc");
  sys.file("/var/tmp/usb/notes");
  sys.device("/dev/sda1", std::string(readable & 1 ? 512 : 10, 'x'));
  sys.device("/dev/sdb1", std::string(readable & 2 ? 512 : 10, 'x'));

  box::storage::check_mnt(sys, box::storage::kReadTestSize);
  for (const auto& e : box::storage::table) {
    if (!std::memchr(e.part, 0, sizeof e.part) || !std::memchr(e.mnt, 0, sizeof e.mnt)) std::abort();
  }
  char list[256];
  if (box::storage::reread_list(list, sizeof list) >= sizeof list) std::abort();
  expect_world_kept(sys, mounts);

  box::storage::chk_dir_cycle(sys);
  expect_world_kept(sys, mounts);
  return 0;
}
