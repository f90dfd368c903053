// The flush request and the OTP command records, byte by byte.
#include "boxtool/flash/otp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fake_sys.h"

namespace box::flash {
namespace {

using ::testing::ElementsAre;

// The 60 bytes the driver should receive.
std::string record(const std::string& command, const std::string& argument) {
  // Starts from 60 zero bytes and lays the texts over offsets 0 and 10, so what they don't cover
  // stays zero as in OtpRecord. The command may have at most 9 characters and the argument 49, or
  // a terminator is lost.
  std::string r(60, '\0');
  r.replace(0, command.size(), command);
  r.replace(10, argument.size(), argument);
  return r;
}

struct Otp : ::testing::Test {
  test::FakeSys sys;
  void SetUp() override { sys.file(kOtpEntry); }
  // Puts the program name and the switch in front, so the first operand lands at argv[2], where
  // OTP_cmd looks for the command. No null pointer follows the words: the count alone marks their
  // end.
  void run(std::vector<const char*> words) {
    words.insert(words.begin(), {"boxtool", "-9"});
    otp_job(sys, Args{static_cast<int>(words.size()), const_cast<char* const*>(words.data())});
  }
};

// An argument is built from the text after the first equals sign, or None without one. Hence a=b=c
// gives b=c, and colour= gives an empty value before the blank. Words other than set, chk and time
// send an empty argument whatever follows them.
TEST_F(Otp, EachCommandGivesItsRecordInOneWrite) {
  // The k= is not sent. 47 characters, a blank and the x make 49, and so do the 49 of v49: with
  // the terminator both fill the 50-byte field exactly.
  const std::string v47 = "k=" + std::string(47, 'v');
  const std::string v49 = "k=" + std::string(49, 'v');
  struct Case {
    std::vector<const char*> operands;
    std::string argument;
  };
  const Case cases[] = {
      {{"set", "colour=red", "7"}, "red 7"},
      {{"set", "colour", "7"}, "None 7"},
      {{"set", "colour=", "7"}, " 7"},
      {{"set", "a=b=c", "7"}, "b=c 7"},
      {{"chk", "colour=red"}, "red"},
      {{"chk", "colour"}, "None"},
      {{"chk", "colour=red", "7", "extra"}, "red"},
      {{"time"}, "4567.89 1234.56\n"},
      {{"reset"}, ""},
      {{"reset", "a=b", "c"}, ""},
      {{"abcdefghi"}, ""},                                                     // the longest command word
      {{"set", v47.c_str(), "x"}, std::string(47, 'v') + " x"},  // the longest argument
      {{"chk", v49.c_str()}, std::string(49, 'v')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operands[0] + std::string(" ") + c.argument);
    // A new fake for each case, so that the write log and the entry's content come from this case
    // alone.
    sys = test::FakeSys();
    sys.file(kOtpEntry);
    sys.file("/proc/uptime", "4567.89 1234.56\n");
    run(c.operands);
    EXPECT_EQ(sys.content(kOtpEntry), record(c.operands[0], c.argument));
    EXPECT_THAT(sys.calls("write"), ElementsAre("write /proc/OTP 60"));
    EXPECT_EQ(sys.opened_with[kOtpEntry], O_RDWR | O_NONBLOCK);
    EXPECT_EQ(sys.output, "");
    EXPECT_EQ(sys.open_handles(), 0u);
  }
}

// OTP_cmd opens the entry before it checks the operands, so the log holds an open and a close but
// no write. A text that would fill its field without room for the terminator is refused, not cut.
TEST_F(Otp, MissingOrOversizeOperandsOpenTheEntryButSendNothing) {
  const std::string v48 = "k=" + std::string(48, 'v');
  const std::string v50 = "k=" + std::string(50, 'v');
  const std::vector<std::vector<const char*>> cases = {
      {"set", "colour=red"},      // no argv[4]
      {"set"},                    // no argv[3]
      {"chk"},                    // no argv[3]
      {"abcdefghij"},             // a command word of 10 characters
      {"setcolour1", "a=b", "c"},
      {"set", v48.c_str(), "x"},  // 48 + 1 + 1 characters
      {"chk", v50.c_str()},
  };
  for (const auto& operands : cases) {
    SCOPED_TRACE(operands[0]);
    sys = test::FakeSys();
    sys.file(kOtpEntry);
    run(operands);
    EXPECT_THAT(sys.log, ElementsAre("open /proc/OTP", "close /proc/OTP"));
    EXPECT_EQ(sys.content(kOtpEntry), "");
    EXPECT_EQ(sys.output, "");
  }
}

TEST_F(Otp, NoCommandWordDoesNothingAtAll) {
  run({});
  EXPECT_TRUE(sys.log.empty());
  EXPECT_EQ(sys.output, "");
}

// The fixture's entry is dropped by starting over with a new fake. Uptime is there to be read, so
// its absence from the log shows that the job stopped at the failed open.
TEST_F(Otp, AMissingEntryIsReportedAndUptimeIsNotRead) {
  sys = test::FakeSys();
  sys.file("/proc/uptime", "1.00 2.00\n");
  run({"time"});
  EXPECT_EQ(sys.output, "/proc open error\n");
  EXPECT_THAT(sys.log, ElementsAre("open /proc/OTP"));
}

TEST_F(Otp, TimeSendsAtMost49CharactersOfTheFirstLineOrNothingWithoutUptime) {
  const std::string first(60, '7');
  sys.file("/proc/uptime", first + "\nsecond\n");
  run({"time"});
  EXPECT_EQ(sys.content(kOtpEntry), record("time", first.substr(0, 49)));

  // Without uptime the record still goes out, with its argument left at zeros.
  sys = test::FakeSys();
  sys.file(kOtpEntry);
  run({"time"});
  EXPECT_EQ(sys.content(kOtpEntry), record("time", ""));
  EXPECT_EQ(sys.output, "");
}

// The -2 only selects the error branch and never becomes a limit. Counts of 0 and 30 both differ
// from 60, so they are reported like an error, and the single write shows that the rest of a
// record is not sent after it.
TEST_F(Otp, ARefusedWriteIsReportedOnce) {
  for (long limit : {-2L, 0L, 30L}) {  // refused, nothing taken, half a record taken
    sys = test::FakeSys();
    auto& entry = sys.file(kOtpEntry);
    if (limit < 0) {
      entry.write_errno = EINVAL;
    } else {
      entry.write_limit = limit;
    }
    run({"reset"});
    EXPECT_EQ(sys.output, "write error\n");
    EXPECT_EQ(sys.calls("write").size(), 1u);
    EXPECT_EQ(sys.open_handles(), 0u);
  }
}

TEST(Flush, AsksTheKernelToWriteOutTheFirstFlashPartition) {
  test::FakeSys sys;
  unsigned long asked = 0;
  sys.device("/dev/mtdblock0").ioctl = [&](unsigned long request, void*) {
    asked = request;
    return 0;
  };
  // The job ignores its arguments, so a null argv does no harm.
  flush_job(sys, Args{2, nullptr});
  EXPECT_EQ(asked, static_cast<unsigned long>(BLKFLSBUF));
  EXPECT_EQ(sys.opened_with["/dev/mtdblock0"], O_RDONLY | O_NONBLOCK);
  EXPECT_EQ(sys.log.back(), "close /dev/mtdblock0");

  // A refused request still closes the node; a missing node is only tried.
  sys.node("/dev/mtdblock0")->ioctl = nullptr;
  sys.log.clear();
  flash(sys, "/dev/mtdblock0");
  // The open, the refused request and the close.
  EXPECT_EQ(sys.log.size(), 3u);
  EXPECT_EQ(sys.open_handles(), 0u);
  sys.log.clear();
  flash(sys, "/dev/mtdblock9");
  EXPECT_THAT(sys.log, ElementsAre("open /dev/mtdblock9"));
  EXPECT_EQ(sys.output, "");
}

}  // namespace
}  // namespace box::flash
