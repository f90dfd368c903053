// Process lookup: which listing line or /proc entry gives the id, and what -d prints.
#include "boxtool/websup/lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/fake_sys.h"

namespace box::websup {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A device whose ps prints listing into /var/ps, as the shell redirection does.
void lists(test::FakeSys& sys, const std::string& listing) {
  // The hook runs after lists has returned, so it keeps its own copy of listing; sys holds the
  // hook itself and can be taken by reference.
  sys.on_shell = [&sys, listing](const std::string& command) {
    if (command == "ps>/var/ps") sys.file("/var/ps", listing);
    return 0;
  };
}

constexpr const char* kBusybox =
    "  PID USER       VSZ STAT COMMAND\n"
    "    1 root      1500 S    init\n"
    "  120 root      2100 S    /bin/webserver\n"
    "  123 root      2000 S    webs\n"
    "  130 root      1200 S    boxtool -d webs\n";

TEST(FindPid, ListsFirstThenReadsTheListing) {
  test::FakeSys sys;
  lists(sys, kBusybox);
  EXPECT_EQ(find_pid(sys, "webs"), 120);  // a plain substring: webserver holds it too
  EXPECT_EQ(sys.shelled, std::vector<std::string>{"ps>/var/ps"});
  // Entry 0 is the shell call; the open right after it shows that the listing is written before it
  // is read.
  EXPECT_EQ(sys.log.at(1), "open /var/ps");
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(FindPid, FirstMatchingLineThatBeginsWithANumber) {
  const std::string long_text(143, 'x');  // "  300 " and this fill 149 characters
  struct Case {
    const char* what;
    std::string listing;
    const char* pattern;
    int32_t pid;
  };
  // find_pid goes on while the number is 0, so the header, a line that begins with text and pid 0
  // are passed over even when they hold the pattern. In "not across pieces" the first piece takes
  // 6 + 141 characters and "we", 149 in all; "bs" falls into the next, neither piece matches, and
  // the 400 line wins.
  const Case cases[] = {
      {"whole line", kBusybox, " webs\n", 123},
      {"missing", kBusybox, "vsftpd", 0},
      {"header passed over", kBusybox, "S", 1},
      {"empty pattern: first numbered line", kBusybox, "", 1},
      {"word of text passed over", "webs 99\n  77 webs\n", "webs", 77},
      {"leading blanks only", "\t55 webs\n  66 webs\n", "webs", 66},
      {"tab ends nothing", "  44\twebs\n", "webs", 44},
      {"sign", "+12 webs\n", "webs", 12},
      {"zero is nothing", "0 webs\n  9 webs", "webs", 9},
      {"no word", "   \n", "", 0},
      {"no line end", "  31 webs", "webs", 31},
      {"empty listing", "", "", 0},
      // Pieces of at most 149 characters: the second piece begins with digits.
      {"later piece", "  300 " + long_text + "4242 webs\n", "webs", 4242},
      {"first piece", "  300 webs" + long_text + "\n", "webs", 300},
      {"not across pieces", "  300 " + long_text.substr(2) + "webs\n  400 webs\n", "webs", 400},
  };
  for (const Case& c : cases) {
    test::FakeSys sys;
    lists(sys, c.listing);
    EXPECT_EQ(find_pid(sys, c.pattern), c.pid) << c.what;
  }
}

TEST(FindPid, NoListingGivesZero) {
  test::FakeSys sys;  // ps wrote nothing
  EXPECT_EQ(find_pid(sys, "webs"), 0);
  // No shell hook is set, so the ps command leaves this file as it is and the failing open is what
  // gives 0.
  sys.file("/var/ps", kBusybox).open_errno = EACCES;
  EXPECT_EQ(find_pid(sys, "webs"), 0);
  sys.node("/var/ps")->open_errno = 0;
  sys.node("/var/ps")->read_errno = EIO;
  EXPECT_EQ(find_pid(sys, "webs"), 0);
  EXPECT_EQ(sys.open_handles(), 0u);
}

// /proc with a few processes, in the order the directory yields them.
void processes(test::FakeSys& sys) {
  sys.file("/proc/1/status", "Name:\tinit\nUmask:\t0022\n");
  sys.file("/proc/12/status", "Name:\twebserver\n");
  sys.file("/proc/13/status", "Name:\tweb\n");
  sys.file("/proc/14/status", "Name:\n");
  sys.file("/proc/15/status", "Name:\twebs\n");
  sys.file("/proc/16/status", "Name:\twebs\n");
  // self and net do not begin with a digit, so they are skipped before their status is opened,
  // whatever name it holds.
  sys.file("/proc/self/status", "Name:\tboxtool\n");
  sys.file("/proc/net/status", "Name:\tnet\n");
  sys.file("/proc/uptime", "100.0 90.0\n");
}

TEST(FindPidByName, WholeKernelNamesInDirectoryOrder) {
  test::FakeSys sys;
  processes(sys);
  struct Case {
    const char* name;
    int32_t pid;
  };
  // web gives 13 and not 12, as the whole word is compared; webs gives 15, the first of two. The
  // empty name finds nothing, although process 14 has a line with no second word.
  const Case cases[] = {
      {"webs", 15}, {"web", 13}, {"we", 0},       {"websx", 0}, {"WEBS", 0},
      {"init", 1},  {"Name:", 0}, {"", 0},        {"boxtool", 0}, {"net", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_pid_by_name(sys, c.name), c.pid) << '"' << c.name << '"';
  EXPECT_EQ(sys.open_handles(), 0u);
  EXPECT_EQ(sys.output, "");
}

TEST(FindPidByName, InitIsOneWhenNoProcessHasThatName) {
  test::FakeSys sys;
  sys.file("/proc/7/status", "Name:\tinit\n");
  // Process 7 shows that a match wins over the fixed answer 1, which is given when the search ends
  // without one.
  EXPECT_EQ(find_pid_by_name(sys, "init"), 7);
  sys.file("/proc/7/status", "Name:\tsh\n");
  EXPECT_EQ(find_pid_by_name(sys, "init"), 1);
  EXPECT_EQ(find_pid_by_name(sys, "initd"), 0);
}

TEST(FindPidByName, VanishedOrUnreadableProcessesArePassedOver) {
  test::FakeSys sys;
  processes(sys);
  // A failed open, a failed read and an empty file each move the search on to the next entry, so
  // it gets past 15, 16 and 17 to 18.
  sys.node("/proc/15/status")->open_errno = ENOENT;
  sys.node("/proc/16/status")->read_errno = ESRCH;
  sys.file("/proc/17/status", "");
  sys.file("/proc/18/status", "Name:\twebs\n");
  EXPECT_EQ(find_pid_by_name(sys, "webs"), 18);
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(FindPidByName, OnlyTheFirstLineCounts) {
  test::FakeSys sys;
  sys.file("/proc/20/status", "State:\tS\nName:\twebs\n");
  sys.file("/proc/21/status", "Name:\tsh webs\n");  // second word only
  EXPECT_EQ(find_pid_by_name(sys, "webs"), 0);
  EXPECT_EQ(find_pid_by_name(sys, "sh"), 21);
}

TEST(FindPidByName, NoProcessFolder) {
  test::FakeSys sys;
  processes(sys);
  sys.fault = [](const std::string& op, const std::string& path) { return op == "opendir" && path == "/proc" ? EACCES : 0; };
  EXPECT_EQ(find_pid_by_name(sys, "webs"), 0);
  // A failed opendir returns before the fallback for init, so the answer here is 0 and not 1.
  EXPECT_EQ(find_pid_by_name(sys, "init"), 0);
  EXPECT_EQ(sys.output, "Cannot open /procCannot open /proc");
}

TEST(PidSwitch, PrintsThePatternAndTheIdFound) {
  test::FakeSys sys;
  lists(sys, kBusybox);
  const char* found[] = {"boxtool", "-d", " webs\n", "ignored"};
  const char* missing[] = {"boxtool", "-d", "vsftpd"};
  const char* none[] = {"boxtool", "-d"};
  find_pid_job(sys, Args{4, const_cast<char* const*>(found)});
  find_pid_job(sys, Args{3, const_cast<char* const*>(missing)});
  // The pattern is printed as given, so its line feed splits the first answer over two lines. That
  // line feed also keeps webserver from matching, which gives 123 instead of 120.
  EXPECT_EQ(sys.output, " webs\n PID:123\nvsftpd PID:0\n");
  sys.log.clear();
  find_pid_job(sys, Args{2, const_cast<char* const*>(none)});
  // Without a pattern the job returns before ps is run.
  EXPECT_THAT(sys.log, IsEmpty());
  EXPECT_EQ(sys.output, " webs\n PID:123\nvsftpd PID:0\n");
}

TEST(PidSwitch, PrintsTheIdUnsigned) {
  test::FakeSys sys;
  lists(sys, "-2 webs\n");
  const char* argv[] = {"boxtool", "-d", "webs"};
  find_pid_job(sys, Args{3, const_cast<char* const*>(argv)});
  // -2 is not zero, so the search stops at it; as a 32-bit unsigned number it prints as 4294967296
  // - 2 = 4294967294.
  EXPECT_EQ(sys.output, "webs PID:4294967294\n");
}

}  // namespace
}  // namespace box::websup
