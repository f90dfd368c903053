// Default wireless settings: the exact lines appended to the settings file,
// and the values that write nothing.
#include "boxtool/wireless/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>

#include "tests/fake_sys.h"

namespace box::wireless {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kEarlier = "HW_WLAN0_MAC=00e04c000001\n";

struct Settings {
  test::FakeSys sys;
  Settings() { sys.file(kSettingsFile, kEarlier); }

  void run(void (*job)(Sys&, const Args&), std::vector<const char*> operands) {
    operands.insert(operands.begin(), {"boxtool", "-x"});
    job(sys, Args{static_cast<int>(operands.size()), const_cast<char* const*>(operands.data())});
    EXPECT_EQ(sys.open_handles(), 0u);
    EXPECT_EQ(sys.output, "");
  }
  // What the job added after the earlier lines, which must stay as they were.
  std::string added() const {
    const std::string all = sys.content(kSettingsFile);
    EXPECT_EQ(all.compare(0, std::string(kEarlier).size(), kEarlier), 0) << all;
    return all.substr(std::min(all.size(), std::string(kEarlier).size()));
  }
};

std::string ssid_lines(const std::string& value) {
  return "DEF_WLAN0_SSID=" + value + "\nDEF_WLAN0_WSC_SSID=" + value + "\n";
}
std::string psk_lines(const std::string& value) {
  return "DEF_WLAN0_WPA_PSK=" + value + "\nDEF_WLAN0_WSC_PSK=" + value + "\n";
}

TEST(ChangeDefaultSsid, ThePrefixAndTheSevenCharactersBeforeTheLast) {
  struct Case {
    const char* source;
    const char* prefix;
    const char* value;  // nullptr: nothing written
  };
  const Case cases[] = {
      {"SSID=\"ABCDEFGHIJKL\"", "Box-", "Box-FGHIJKL"},           // the last seven of twelve quoted letters
      {"KEY=\"0123456789\"", "Box-", "Box-3456789"},              // twelve after "=": the last seven of ten
      {"K=\"ab=cd=efg\"", "P", "P=cd=efg"},                       // a later "=" falls inside the suffix
      {"SSID=\"ABCDEFGHIJKL\"", "", "FGHIJKL"},                   // empty prefix: the suffix alone
      {"SSID=\"ABCDEFGHIJKL\"", "My \"box\" $HOME \\n 'x'", "My \"box\" $HOME \\n 'x'FGHIJKL"},
      {"S=\"a b\\$'\"x\"", "", " b\\$'\"x"},                      // the suffix's characters, unchanged
      {"ABCDE=fg", "P", "PABCDE=f"},                              // eight characters, two after "=": the rule's edge
      {"K\n=\"ABCDEFGHIJ\"", "", "DEFGHIJ"},                      // a line break the suffix leaves out
      {"NOEQUALSIGNHERE\"", "P", nullptr},                        // no "=": no suffix
      {"ABCDE=f", "P", nullptr},                                  // seven characters
      {"K=\"ab\"", "P", nullptr},                                 // six
      {"", "P", nullptr},
      {"ABCDEFGH=x", "P", nullptr},                               // one after "="
      {"ABCDEFGHI=", "P", nullptr},                               // none after "="
  };
  for (const Case& c : cases) {
    Settings s;
    s.run(change_default_SSID, {c.source, c.prefix});
    EXPECT_EQ(s.added(), c.value ? ssid_lines(c.value) : "") << c.source;
    EXPECT_EQ(s.sys.errors, "") << c.source;
  }
}

TEST(ChangeDefaultSsid, NothingWithoutBothOperands) {
  for (std::vector<const char*> operands : {std::vector<const char*>{}, {"SSID=\"ABCDEFGHIJKL\""}}) {
    Settings s;
    s.run(change_default_SSID, operands);
    EXPECT_THAT(s.sys.log, IsEmpty()) << operands.size();
  }
}

TEST(ChangeDefaultWpaPw, ThePassphraseUnchanged) {
  for (const char* passphrase : {"secret123", "", "pass phrase", "a\"b'c$HOME\\d`e`\t;|&"}) {
    Settings s;
    s.run(change_default_WPA_PW, {passphrase});
    EXPECT_EQ(s.added(), psk_lines(passphrase)) << passphrase;
  }
  Settings s;
  s.run(change_default_WPA_PW, {});
  EXPECT_THAT(s.sys.log, IsEmpty());
}

TEST(DefaultSettings, AValueWithALineBreakWritesNothingAndSaysSo) {
  struct Case {
    void (*job)(Sys&, const Args&);
    std::vector<const char*> operands;
    const char* said;
  };
  const Case cases[] = {
      {change_default_WPA_PW, {"x\nDEF_WLAN0_SSID=evil"}, "change_default_WPA_PW: line break in value\n"},
      {change_default_WPA_PW, {"secret\r"}, "change_default_WPA_PW: line break in value\n"},
      {change_default_WPA_PW, {"\n"}, "change_default_WPA_PW: line break in value\n"},
      {change_default_SSID, {"SSID=\"ABCDEFGHIJKL\"", "Box\nHW_X=1"}, "change_default_SSID: line break in value\n"},
      {change_default_SSID, {"SSID=\"ABCDEFGHIJKL\"", "Box\r"}, "change_default_SSID: line break in value\n"},
      {change_default_SSID, {"SSID=\"ABCDEF\nHIJK\"", "Box-"}, "change_default_SSID: line break in value\n"},
      {change_default_SSID, {"SSID=\"ABCDEF\rHIJK\"", "Box-"}, "change_default_SSID: line break in value\n"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.run(c.job, c.operands);
    EXPECT_THAT(s.sys.calls("open"), IsEmpty()) << c.operands[0];
    EXPECT_EQ(s.added(), "");
    EXPECT_EQ(s.sys.errors, c.said);
  }
}

TEST(DefaultSettings, EachLineIsAppendedAloneInOneWrite) {
  Settings s;
  s.run(change_default_WPA_PW, {"secret123"});
  s.run(change_default_SSID, {"SSID=\"ABCDEFGHIJKL\"", "Box-"});
  s.run(change_default_WPA_PW, {"secret123"});
  EXPECT_EQ(s.added(), psk_lines("secret123") + ssid_lines("Box-FGHIJKL") + psk_lines("secret123"));
  const std::string open = std::string("open ") + kSettingsFile;
  const std::string close = std::string("close ") + kSettingsFile;
  const auto write = [](size_t n) { return std::string("write ") + kSettingsFile + " " + std::to_string(n); };
  EXPECT_THAT(s.sys.log, ElementsAre(open, write(28), close, open, write(28), close,     // PSK lines
                                     open, write(27), close, open, write(31), close,     // SSID lines
                                     open, write(28), close, open, write(28), close));
  EXPECT_EQ(s.sys.opened_with[kSettingsFile], O_WRONLY | O_APPEND | O_CREAT);
}

TEST(DefaultSettings, TheFileIsCreatedWhenMissing) {
  test::FakeSys sys;
  sys.folder("/var");
  const char* argv[] = {"boxtool", "-h", "pw"};
  change_default_WPA_PW(sys, Args{3, const_cast<char* const*>(argv)});
  EXPECT_EQ(sys.content(kSettingsFile), psk_lines("pw"));
}

TEST(DefaultSettings, ALostFirstLineDoesNotStopTheSecond) {
  for (const char* failing : {"open", "write"}) {
    Settings s;
    bool first = true;
    s.sys.fault = [&](const std::string& op, const std::string&) {
      if (op != failing || !first) return 0;
      first = false;
      return ENOSPC;
    };
    s.run(change_default_WPA_PW, {"pw"});
    EXPECT_EQ(s.added(), "DEF_WLAN0_WSC_PSK=pw\n") << failing;
    EXPECT_EQ(s.sys.errors, "");
  }
}

TEST(DefaultSettings, ALineIsAppendedWholeOrNotAtAll) {
  // The file system takes the first line in pieces of 5 bytes; the write
  // numbered fails_at (counting from 1) fails with ENOSPC.
  struct Case {
    int fails_at;
    const char* added;
  };
  const Case cases[] = {
      {0, "DEF_WLAN0_WPA_PSK=secret\nDEF_WLAN0_WSC_PSK=secret\n"},  // the pieces follow each other
      {1, "DEF_WLAN0_WSC_PSK=secret\n"},                            // nothing of the first line went out
      {2, "DEF_WLAN0_WSC_PSK=secret\n"},                            // its 5 bytes are taken back
      {4, "DEF_WLAN0_WSC_PSK=secret\n"},
  };
  for (const Case& c : cases) {
    Settings s;
    int writes = 0;
    s.sys.fault = [&](const std::string& op, const std::string&) { return op == "write" && ++writes == c.fails_at ? ENOSPC : 0; };
    s.sys.cut = [&](const std::string&, const std::string&, size_t count) { return writes <= 4 ? std::min<size_t>(count, 5) : count; };
    s.run(change_default_WPA_PW, {"secret"});
    EXPECT_EQ(s.added(), c.added) << c.fails_at;
  }
}

TEST(DefaultSettings, APartLineIsTakenBackOnlyWhileItStillEndsTheFile) {
  // Another appender's line lands after the piece that went out: cutting the
  // file back would cut that line, so the piece stays.
  Settings s;
  int writes = 0;
  s.sys.cut = [&](const std::string&, const std::string&, size_t count) { return writes == 1 ? std::min<size_t>(count, 5) : count; };
  bool other = false;
  s.sys.fault = [&](const std::string& op, const std::string& path) {
    if (op == "stat" && path == kSettingsFile && !other) {
      other = true;
      s.sys.node(kSettingsFile)->data += "OTHER=1\n";
    }
    return op == "write" && ++writes == 2 ? ENOSPC : 0;
  };
  s.run(change_default_WPA_PW, {"secret"});
  EXPECT_EQ(s.added(), "DEF_WOTHER=1\nDEF_WLAN0_WSC_PSK=secret\n");
  EXPECT_TRUE(s.sys.calls("ftruncate").empty());
}

}  // namespace
}  // namespace box::wireless
