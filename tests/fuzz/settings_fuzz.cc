// Fuzzes -g and -h: the settings file gets exactly two whole lines of the
// job's keys, or nothing; a value never adds a line of its own, and the
// SSID's suffix comes from the source value alone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "boxtool/wireless/settings.h"
#include "tests/fake_sys.h"
#include "tests/fuzz/fuzz.h"

namespace {
void expect_pair(const std::string& file, const std::string& first, const std::string& second,
                 const std::string& earlier) {
  if (file == earlier) return;  // nothing written
  if (file.compare(0, earlier.size(), earlier) != 0) std::abort();
  const std::string added = file.substr(earlier.size());
  const size_t nl = added.find('\n');
  if (nl == std::string::npos || added.compare(0, first.size() + 1, first + "=") != 0) std::abort();
  const std::string value = added.substr(first.size() + 1, nl - first.size() - 1);
  if (value.find('\r') != std::string::npos) std::abort();
  if (added.substr(nl + 1) != second + "=" + value + "\n") std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  const bool ssid = in.take<uint8_t>() & 1;
  auto a = in.args(ssid ? "-g" : "-h", 3);
  box::test::FakeSys sys;
  const std::string earlier = "KEEP=1\n";
  sys.file("/var/mibSetting", earlier);
  const box::Args args{a.argc(), a.argv()};
  if (ssid) {
    box::wireless::change_default_SSID(sys, args);
    expect_pair(sys.content("/var/mibSetting"), "DEF_WLAN0_SSID", "DEF_WLAN0_WSC_SSID", earlier);
    const std::string file = sys.content("/var/mibSetting");
    if (file != earlier) {
      // prefix + seven characters that stand just before the source's last one
      const std::string& source = a.words[2];
      const std::string& prefix = a.words[3];
      const std::string line = "DEF_WLAN0_SSID=" + prefix + source.substr(source.size() - 8, 7) + "\n";
      if (file.compare(earlier.size(), line.size(), line) != 0) std::abort();
    }
  } else {
    box::wireless::change_default_WPA_PW(sys, args);
    expect_pair(sys.content("/var/mibSetting"), "DEF_WLAN0_WPA_PSK", "DEF_WLAN0_WSC_PSK", earlier);
  }
  if (sys.open_handles() != 0) std::abort();
  return 0;
}
