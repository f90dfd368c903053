// Fuzzes the process lookups: a ps listing for find_pid, status files for
// find_pid_by_name and a pid file for -o. Whatever the text, the answer is a
// number that stands in the text (or 0, or 1 for init), -o restarts only for
// a number of 2 or more, and every file is closed again.
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <string>

#include "boxtool/websup/lookup.h"
#include "boxtool/websup/watchdog.h"
#include "tests/fake_sys.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  const std::string pattern = in.text();
  const std::string listing = in.text();
  const std::string status = in.text();
  const std::string pidfile = in.text();

  box::test::FakeSys sys;
  sys.on_shell = [&sys, &listing](const std::string& command) {
    if (command == "ps>/var/ps") sys.file("/var/ps", listing);
    return 0;
  };
  // Ids beyond 32 bits saturate; any other answer is digits of the listing.
  const int32_t pid = box::websup::find_pid(sys, pattern.c_str());
  const bool saturated = pid == INT32_MAX || pid == INT32_MIN;
  if (pid != 0 && !saturated &&
      listing.find(std::to_string(pid < 0 ? -static_cast<int64_t>(pid) : pid)) == std::string::npos) {
    std::abort();
  }

  sys.folder("/proc/self");
  sys.file("/proc/42/status", status);
  sys.file("/proc/7x/status", status);
  const int32_t by_name = box::websup::find_pid_by_name(sys, pattern.c_str());
  if (by_name != 0 && by_name != 42 && by_name != 7 && !(by_name == 1 && pattern == "init")) std::abort();

  sys.file("/var/run/webs.pid", pidfile);
  sys.shelled.clear();
  box::websup::reinit_webs(sys);
  const long number = std::strtol(pidfile.c_str(), nullptr, 10);
  if (!sys.shelled.empty() && number < 2) std::abort();
  if (sys.open_handles() != 0) std::abort();
  return 0;
}
