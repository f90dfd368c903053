// The read probe and the file read counter: their lines, field by field, on a fake clock.
#include "boxtool/flash/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fake_sys.h"

namespace box::flash {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Within a block of 256 the values are all different, as 7 is odd, and each further block is
// shifted by one: index 0 holds 3 and index 256 holds 4. Data taken from a neighbouring offset
// therefore doesn't pass for the right data.
std::string bytes(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + (i >> 8) + 3) & 0xff);
  return s;
}

// The Args made here points into words, so the Argv must outlive it, and words must not grow while
// it is in use.
struct Argv {
  std::vector<const char*> words;
  Args args() const { return Args{static_cast<int>(words.size()), const_cast<char* const*>(words.data())}; }
};

// Each read moves the clock on by the next of steps; each system-information
// call moves the uptime on by 2 and the free RAM by free_step.
struct Probe : ::testing::Test {
  test::FakeSys sys;
  // Once the steps are used up the last one repeats, so {5} means 5 seconds for every read. The
  // list must not be empty, or the index would wrap.
  std::vector<time_t> steps{1};
  size_t step = 0;
  long free_step = 0;
  void SetUp() override {
    // The record is a global that outlives a test. Without the reset, a test whose first
    // system-information call fails would see the figures of the test before it.
    sys_info = {};
    // Returning 0 lets the call go ahead. The hook acts before the fake fills the record, so the
    // first call already shows the uptime moved on from 1234 to 1236. A test that sets its own
    // hook loses these movements and its clock stands still.
    sys.fault = [this](const std::string& op, const std::string&) {
      if (op == "read") sys.clock += steps[std::min(step++, steps.size() - 1)];
      if (op == "sysinfo") {
        sys.info.uptime += 2;
        // The sum is made in signed arithmetic so that a negative free_step lowers the free RAM.
        sys.info.freeram = static_cast<unsigned long>(static_cast<long>(sys.info.freeram) + free_step);
      }
      return 0;
    };
  }
  // Splits the output at its line feeds. The last line feed gives no empty entry, while a last
  // line without one is kept.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < sys.output.size()) {
      const size_t nl = sys.output.find('\n', i);
      out.push_back(sys.output.substr(i, nl - i));
      i = nl == std::string::npos ? sys.output.size() : nl + 1;
    }
    return out;
  }
};

// The node holds less than the 4 MiB asked for, so the one read returns 100000 bytes. The loop
// then stops on kProbeOnce before it can meet the end, which is why no read:0 appears. The chunk's
// last field is its free RAM less that of the opening line: 31465472 - 31461376 = 4096.
TEST_F(Probe, FlashSwitchReadsOneChunkOfWhatThereIsAndPrintsItsCode) {
  sys.device("/dev/mtdblock0", bytes(100000));
  steps = {3};
  free_step = 4096;
  probe_flash_job(sys, Args{2, nullptr});
  EXPECT_EQ(sys.output,
            "1000000 uptime:001236 memory:0031461376/0067108864 0030724K/0065536K 030M/064M buf:4194304(4096K[4M])\n"
            "read:00100000(00097K[00M]) 000000000000100000(000000000000097K[000000000000M]) 0001000003 03 00000003 "
            "001238 mem:0031465472 0000004096\n"
            "1000003 uptime:001240 memory:0031469568/0067108864 0030732K/0065536K 030M/064M\n"
            "code:0\n");
  EXPECT_THAT(sys.calls("read"), ElementsAre("read /dev/mtdblock0 4194304"));
  EXPECT_EQ(sys.opened_with["/dev/mtdblock0"], O_RDONLY | O_NONBLOCK);
  EXPECT_EQ(sys.open_handles(), 0u);
}

// 2.5 MiB in chunks of 1 MiB take three reads with data and a fourth that finds the end. The
// intervals 2, 5 and 11 add up to 2, 7 and 18. The fourth read moves the clock to 1000019, yet the
// closing line shows 1000018, the time of the last chunk line. The memory differences are all
// taken from the opening figure, so they grow by 8192 a chunk.
TEST_F(Probe, DiskSwitchReadsChunksToTheEndWithIntervalsTotalsAndMemory) {
  sys.device("/dev/sda", bytes(2621440));
  steps = {2, 5, 11, 1};
  free_step = -8192;
  Argv argv{{"boxtool", "-7", "1048576"}};
  probe_disk_job(sys, argv.args());
  EXPECT_EQ(sys.output,
            "len:1048576\n"
            "1000000 uptime:001236 memory:0031449088/0067108864 0030712K/0065536K 029M/064M buf:1048576(1024K[1M])\n"
            "read:01048576(01024K[01M]) 000000000001048576(000000000001024K[000000000001M]) 0001000002 02 00000002 "
            "001238 mem:0031440896 -000008192\n"
            "read:01048576(01024K[01M]) 000000000002097152(000000000002048K[000000000002M]) 0001000007 05 00000007 "
            "001240 mem:0031432704 -000016384\n"
            "read:00524288(00512K[00M]) 000000000002621440(000000000002560K[000000000002M]) 0001000018 11 00000018 "
            "001242 mem:0031424512 -000024576\n"
            "read:0\n"
            "1000018 uptime:001244 memory:0031416320/0067108864 0030680K/0065536K 029M/064M\n");
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST_F(Probe, ChunkSizeFromTheThirdArgument) {
  struct Case {
    const char* arg;  // nullptr: no third argument
    unsigned long freeram;
    const char* len;  // the len line; nullptr: none
    const char* buf;  // the opening line's buf field
  };
  // A negative number takes 1 MiB off the free RAM when there is more than that, otherwise 100
  // KiB: 31457280 - 1048576 = 30408704, but 921600 - 102400 = 819200. At exactly 1 MiB the smaller
  // cut applies, and one byte more leaves a buffer of 1. The size is read with atoi, so 12abc
  // counts as 12, and a word counts as 0 and keeps the job's 16 MiB.
  const Case cases[] = {
      {"1048576", 30ul << 20, "len:1048576", "buf:1048576(1024K[1M])"},
      {"-1", 30ul << 20, "len:30408704", "buf:30408704(29696K[29M])"},  // free RAM less 1 MiB
      {"-5", 921600, "len:819200", "buf:819200(800K[0M])"},             // 900 KiB free: less 100 KiB
      {"-1", 1048576, "len:946176", "buf:946176(924K[0M])"},            // 1 MiB is not above 1 MiB
      {"-1", 1048577, "len:1", "buf:1(0K[0M])"},
      {"0", 30ul << 20, "len:16777216", "buf:16777216(16384K[16M])"},
      {"word", 30ul << 20, "len:16777216", "buf:16777216(16384K[16M])"},
      {"12abc", 30ul << 20, "len:12", "buf:12(0K[0M])"},
      {nullptr, 30ul << 20, nullptr, "buf:16777216(16384K[16M])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg != nullptr ? c.arg : "(none)");
    test::FakeSys fresh;  // no /dev/sda: nothing is read
    // This fake doesn't carry the fixture's hook, so the probe sees exactly this amount.
    fresh.info.freeram = c.freeram;
    Argv argv{{"boxtool", "-7"}};
    if (c.arg != nullptr) argv.words.push_back(c.arg);
    probe_disk_job(fresh, argv.args());
    const std::string out = fresh.output;
    if (c.len != nullptr) {
      EXPECT_THAT(out, StartsWith(std::string(c.len) + "\n"));
    } else {
      EXPECT_THAT(out, Not(HasSubstr("len:")));
    }
    // The blank before the field and the line feed after it make the match cover the whole field,
    // not a part of a longer number.
    EXPECT_THAT(out, HasSubstr(std::string(" ") + c.buf + "\n"));
    EXPECT_THAT(out, Not(HasSubstr("read:")));
  }
}

// 50000 - 102400 is -52400, which as 32 unsigned bits is 2^32 - 52400 = 4294914896. The len line
// prints the same bits signed, the buf field unsigned.
TEST_F(Probe, WithLessThanAHundredKibibytesFreeTheSizeWrapsAndNoBufferCanBeHad) {
  EXPECT_EQ(probe_length(16777216, "-1", 50000), 4294914896u);
  // The arithmetic above is checked on every machine; only the failing allocation depends on the
  // width of an address.
  if (sizeof(void*) > 4) GTEST_SKIP() << "a 4 GiB buffer may be had in a 64-bit address space";
  sys.device("/dev/sda", bytes(4096));
  sys.info.freeram = 50000;
  // Without the hook the uptime stays at 1234, as the expected line has it.
  sys.fault = nullptr;
  Argv argv{{"boxtool", "-7", "-1"}};
  probe_disk_job(sys, argv.args());
  EXPECT_EQ(sys.output,
            "len:-52400\n"
            "1000000 uptime:001234 memory:0000050000/0067108864 0000048K/0065536K 000M/064M "
            "buf:4294914896(4194252K[4095M])\n");
  // The buffer is allocated before the node is opened, so the failure returns without an open and
  // without a closing line.
  EXPECT_TRUE(sys.calls("open").empty());
}

// 2058 bytes are two pieces of 1024 and one of 10. The six lines are the opening, three chunks,
// the end and the closing; the fourth read is the one that returns 0.
TEST_F(Probe, ChunkSizeZeroReadsKibibytes) {
  sys.device("/dev/x", bytes(2058));
  read_mtd_part(sys, "/dev/x", 0, kProbeStats, nullptr);
  const auto out = lines();
  ASSERT_EQ(out.size(), 6u);
  EXPECT_THAT(out[0], testing::EndsWith(" buf:1024(1K[0M])"));
  EXPECT_THAT(out[1], StartsWith("read:00001024(00001K[00M]) 000000000000001024(000000000000001K[000000000000M]) "));
  EXPECT_THAT(out[2], StartsWith("read:00001024(00001K[00M]) 000000000000002048(000000000000002K[000000000000M]) "));
  EXPECT_THAT(out[3], StartsWith("read:00000010(00000K[00M]) 000000000000002058(000000000000002K[000000000000M]) "));
  EXPECT_EQ(out[4], "read:0");
  EXPECT_THAT(sys.calls("read"), ElementsAre("read /dev/x 1024", "read /dev/x 1024", "read /dev/x 1024",
                                             "read /dev/x 1024"));
}

// A failed open skips the loop and a failed read leaves it before anything is printed, so both
// give the same two lines. The closing time equals the opening one because only a chunk line moves
// it on.
TEST_F(Probe, ANodeThatCantBeOpenedOrReadGivesTheOpeningAndClosingLinesOnly) {
  const std::string opening =
      "1000000 uptime:001236 memory:0031457280/0067108864 0030720K/0065536K 030M/064M buf:1024(1K[0M])\n";
  const std::string closing = "1000000 uptime:001238 memory:0031457280/0067108864 0030720K/0065536K 030M/064M\n";
  read_mtd_part(sys, "/dev/none", 1024, kProbeStats, nullptr);
  EXPECT_EQ(sys.output, opening + closing);

  sys.output.clear();
  // The first run moved the uptime on by two calls; setting it back lets the same expected lines
  // serve again.
  sys.info.uptime = 1234;
  sys.device("/dev/bad", "data").read_errno = EIO;
  read_mtd_part(sys, "/dev/bad", 1024, kProbeStats, nullptr);
  EXPECT_EQ(sys.output, opening + closing);
  EXPECT_EQ(sys.open_handles(), 0u);
}

TEST_F(Probe, AReadErrorAfterAChunkEndsTheLoopSilently) {
  sys.device("/dev/x", bytes(5000));
  int reads = 0;
  // Fails the second read alone. This hook replaces the fixture's, so the clock stands still and
  // the closing line shows the start time. The missing read:0 tells an error from the end of the
  // data.
  sys.fault = [&](const std::string& op, const std::string&) { return op == "read" && ++reads == 2 ? EIO : 0; };
  read_mtd_part(sys, "/dev/x", 1024, kProbeStats, nullptr);
  const auto out = lines();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_THAT(out[1], StartsWith("read:00001024("));
  EXPECT_THAT(out[2], StartsWith("1000000 uptime:"));  // the closing line: the time of the last chunk
}

// A null args suppresses the len line even though argv has a size. The 3000 bytes then fit one
// chunk, so the two reads are the data and the end. With args the chunk is 1000 bytes, and the
// three chunks still print nothing.
TEST_F(Probe, WithoutStatisticsOnlyTheEndOfDataShows) {
  sys.device("/dev/x", bytes(3000));
  Argv argv{{"boxtool", "-7", "1000"}};
  read_mtd_part(sys, "/dev/x", 16777216, 0, nullptr);
  EXPECT_EQ(sys.output, "read:0\n");
  EXPECT_EQ(sys.calls("read").size(), 2u);
  sys.output.clear();
  const Args args = argv.args();
  read_mtd_part(sys, "/dev/x", 16777216, 0, &args);
  EXPECT_EQ(sys.output, "len:1000\nread:0\n");
}

// The probe asks for system information once at the start, once after each chunk and once at the
// end. 1500 bytes make two chunks of 1024 and 476, so call 1 belongs to the opening line and call
// 4 to the closing one.
TEST_F(Probe, AFailedSystemInformationCallDropsOnlyItsOwnLine) {
  sys.device("/dev/x", bytes(1500));
  int calls = 0;
  // The first call fails: no opening line; the chunk lines show what the record then holds.
  sys.fault = [&](const std::string& op, const std::string&) { return op == "sysinfo" && ++calls == 1 ? EIO : 0; };
  read_mtd_part(sys, "/dev/x", 1024, kProbeStats, nullptr);
  auto out = lines();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_THAT(out[0], StartsWith("read:00001024("));
  EXPECT_THAT(out[0], testing::EndsWith(" 001234 mem:0031457280 0031457280"));  // the baseline record was empty
  EXPECT_THAT(out[3], StartsWith("1000000 uptime:001234 memory:0031457280/"));

  // The last call fails: no closing line.
  sys.output.clear();
  // The count starts again because the second run is judged by its own fourth call.
  calls = 0;
  sys.fault = [&](const std::string& op, const std::string&) { return op == "sysinfo" && ++calls == 4 ? EIO : 0; };
  read_mtd_part(sys, "/dev/x", 1024, kProbeStats, nullptr);
  out = lines();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3], "read:0");
}

// The time fields of a run of read_mtd_part on the fake clock: the opening
// line's time, each chunk line's "time interval sum", and the closing line's time.
struct Times {
  std::string opening;
  std::vector<std::string> chunks;
  std::string closing;
};
// Splits each line at its blanks. A chunk line has eight words, with the time, the interval and
// the sum at indexes 2 to 4; read:0 is a single word and is passed over. Of the lines with an
// uptime the first is taken as the opening and a later one as the closing, so a run without an
// opening line would be misread.
Times times_of(const std::vector<std::string>& out) {
  Times t;
  for (const std::string& line : out) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
      const size_t sp = line.find(' ', i);
      words.push_back(line.substr(i, sp - i));
      i = sp == std::string::npos ? line.size() : sp + 1;
    }
    if (words.size() >= 8 && words[0].rfind("read:", 0) == 0) {
      t.chunks.push_back(words[2] + " " + words[3] + " " + words[4]);
    } else if (words.size() >= 2 && words[1].rfind("uptime:", 0) == 0) {
      (t.opening.empty() ? t.opening : t.closing) = words[0];
    }
  }
  return t;
}

struct ClockCase {
  // 64 bits wide on every platform, so that a start past 2^32 can be written down even where
  // time_t is 32 bits.
  int64_t start;  // seconds since 1970
  std::vector<time_t> steps;
  Times expected;
};

// Reads three 1 KiB chunks of a node with the clock at start, moving on by steps.
void expect_times(Probe& p, const ClockCase& c) {
  SCOPED_TRACE(c.start);
  p.sys.output.clear();
  // The cases of a test share one fixture, so the output and the place in the steps start over for
  // each.
  p.step = 0;
  p.steps = c.steps;
  // The clock is set as the platform's time_t holds it: with 32 bits a time
  // past 2038 is negative, the bits of the count of seconds.
  p.sys.clock = static_cast<time_t>(c.start);
  p.sys.device("/dev/x", bytes(3 * 1024));
  // Three chunks take four reads, the last of which finds the end. It uses up a fourth step that
  // no printed time shows.
  read_mtd_part(p.sys, "/dev/x", 1024, kProbeStats, nullptr);
  const Times got = times_of(p.lines());
  EXPECT_EQ(got.opening, c.expected.opening);
  EXPECT_THAT(got.chunks, testing::ElementsAreArray(c.expected.chunks));
  EXPECT_EQ(got.closing, c.expected.closing);
}

constexpr int64_t k2038 = int64_t{1} << 31;  // 2038-01-19 03:14:08 UTC
constexpr int64_t k2106 = int64_t{1} << 32;  // 2106-02-07 06:28:16 UTC

// The box's clock passes 2038 within its service life. Its times print as the
// count of seconds and the intervals stay the seconds between two readings,
// with a 32-bit time_t (read unsigned) and a 64-bit one alike.
TEST_F(Probe, TimesAndIntervalsStayRightPast2038) {
  // The first case crosses 2^31 between two chunks: from 2147483647, the largest signed 32-bit
  // value, by 3 to 2147483650. The second starts on the far side. The third has an interval of 0
  // and one of 86400, which is wider than its two-digit field and is printed whole.
  const ClockCase cases[] = {
      {k2038 - 2, {1, 3, 2, 1},
       {"2147483646", {"2147483647 01 00000001", "2147483650 03 00000004", "2147483652 02 00000006"}, "2147483652"}},
      {k2038, {5},
       {"2147483648", {"2147483653 05 00000005", "2147483658 05 00000010", "2147483663 05 00000015"}, "2147483663"}},
      {k2038 + 1000000000, {60, 0, 86400},
       {"3147483648", {"3147483708 60 00000060", "3147483708 00 00000060", "3147570108 86400 00086460"},
        "3147570108"}},
  };
  for (const ClockCase& c : cases) expect_times(*this, c);
}

// Past 2^32 seconds only a 64-bit time_t holds the clock: the box built with
// 64-bit time (the mips-time64 preset) and 64-bit machines.
TEST_F(Probe, TimesAndIntervalsStayRightPast2106With64BitTime) {
  // Decided at run time, so the test is built on both kinds of platform and reported as skipped
  // where the clock can't hold the values.
  if (sizeof(time_t) < 8) {
    GTEST_SKIP() << "a 32-bit time_t counts seconds only up to 2^32 - 1 (2106-02-07 06:28:15 UTC), read unsigned; "
                    "glibc's time() fails with EOVERFLOW from 2^31 on";
  }
  // The first case steps over 2^32, from 4294967295 to 4294967298, and must still give an interval
  // of 3. The second, 3 * 2^32 + 7 = 12884901895, would lose its upper bits if the time were cut
  // to 32.
  const ClockCase cases[] = {
      {k2106 - 2, {1, 3, 2, 1},
       {"4294967294", {"4294967295 01 00000001", "4294967298 03 00000004", "4294967300 02 00000006"}, "4294967300"}},
      {k2106 * 3 + 7, {2},
       {"12884901895", {"12884901897 02 00000002", "12884901899 02 00000004", "12884901901 02 00000006"},
        "12884901901"}},
  };
  for (const ClockCase& c : cases) expect_times(*this, c);
}

// The dumps in an output: each one's len field and the bytes its lines show.
struct Dump {
  unsigned length = 0;
  std::string shown;
};
// A header line opens a new entry, and the address lines after it add their bytes to that entry.
// Lines that are neither, such as read:0, are passed over.
std::vector<Dump> dumps(const std::string& out) {
  std::vector<Dump> found;
  size_t i = 0;
  while (i < out.size()) {
    size_t nl = out.find('\n', i);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(i, nl - i);
    i = nl + 1;
    if (line.rfind("dump ", 0) == 0) {
      found.emplace_back();
      std::sscanf(line.c_str() + line.find(" len:"), " len:%u", &found.back().length);
      continue;
    }
    // The first closing bracket with a blank ends the decimal offset. It comes before the
    // character column, so the text shown there can't move the start of the cells.
    const size_t cells = line.find(") ");
    if (found.empty() || line.rfind("0x", 0) != 0 || cells == std::string::npos) continue;
    // A cell is two digits and one separator, so cell k begins 3 * k characters on, whether a
    // blank, a dash or a colon lies between.
    for (size_t k = 0; k < 16 && cells + 2 + 3 * k + 2 <= line.size(); ++k) {
      unsigned byte = 0;
      const std::string cell = line.substr(cells + 2 + 3 * k, 2);
      // A blank cell is the padding of an unfinished line: the bytes end here.
      if (cell[0] == ' ' || std::sscanf(cell.c_str(), "%2X", &byte) != 1) break;
      found.back().shown.push_back(static_cast<char>(byte));
    }
  }
  return found;
}

// A dump shows at most 255 bytes and never more than its chunk returned. 1100 bytes in chunks of
// 1024 give dumps of 255 and 76; a fixed 255 would make the second one repeat bytes 76 to 254 of
// the first chunk.
TEST_F(Probe, EachDumpShowsOnlyTheBytesItsChunkRead) {
  struct Case {
    size_t size;
    uint32_t chunk;
    std::vector<size_t> shown;  // per chunk
  };
  const Case cases[] = {
      {250, 100, {100, 100, 50}},  // chunks smaller than a dump
      {1100, 1024, {255, 76}},     // a short last chunk shows none of the first chunk's bytes
      {510, 255, {255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    test::FakeSys fresh;
    const std::string data = bytes(c.size);
    fresh.device("/dev/sda", data);
    read_mtd_part(fresh, "/dev/sda", c.chunk, kProbeDump, nullptr);
    const auto found = dumps(fresh.output);
    ASSERT_EQ(found.size(), c.shown.size());
    size_t at = 0;
    for (size_t k = 0; k < found.size(); ++k) {
      EXPECT_EQ(found[k].length, c.shown[k]);
      EXPECT_EQ(found[k].shown, data.substr(at, c.shown[k])) << "chunk " << k;
      // Moves on by the chunk size, not by the bytes shown, since the probe reads the part of a
      // chunk that its dump leaves out.
      at += c.chunk;
    }
    EXPECT_THAT(fresh.output, testing::EndsWith("\nread:0\n"));
  }
}

// 2500 bytes are two full pieces and one of 452. With at most 300 bytes a read, a piece is
// gathered from three reads of 300 and one of 124, so the counts come out the same. At 2048 the
// end falls between pieces, and the empty third piece prints no count.
TEST(ReadFile, CountsWholeKibibytePiecesToTheEnd) {
  struct Case {
    size_t size;
    long read_limit;  // a file that hands out small pieces, like a pipe
    const char* out;
  };
  const Case cases[] = {
      {2500, -1, "cnt:1024\ncnt:2048\ncnt:2500\n"},
      {2500, 300, "cnt:1024\ncnt:2048\ncnt:2500\n"},
      {2048, -1, "cnt:1024\ncnt:2048\n"},
      {1, -1, "cnt:1\n"},
      {0, -1, ""},
  };
  for (const Case& c : cases) {
    test::FakeSys sys;
    sys.file("/var/tmp/usb/sda1/x.exe", bytes(c.size)).read_limit = c.read_limit;
    EXPECT_EQ(read_file(sys, "/var/tmp/usb/sda1/x.exe"), static_cast<int64_t>(c.size));
    EXPECT_EQ(sys.output, c.out) << c.size << " " << c.read_limit;
    EXPECT_EQ(sys.opened_with["/var/tmp/usb/sda1/x.exe"], O_RDONLY);
    EXPECT_EQ(sys.open_handles(), 0u);
  }
}

// A failed open and a failed first read both give a total of 0 and no output, so a caller can't
// tell them from an empty file.
TEST(ReadFile, AMissingOrUnreadableFileGivesNothing) {
  test::FakeSys sys;
  read_file_job(sys, Args{2, nullptr});
  EXPECT_EQ(read_file(sys, "/var/tmp/usb/sda1/x.exe"), 0);
  sys.file("/var/tmp/usb/sda1/x.exe", "abc").read_errno = EIO;
  EXPECT_EQ(read_file(sys, "/var/tmp/usb/sda1/x.exe"), 0);
  EXPECT_EQ(sys.output, "");
  EXPECT_EQ(sys.open_handles(), 0u);
}

// 1500 bytes are one full piece and one of 476, and the count is printed after each.
TEST(ReadFile, TheSwitchReadsTheFileOnTheFirstCard) {
  test::FakeSys sys;
  sys.file("/var/tmp/usb/sda1/x.exe", bytes(1500));
  read_file_job(sys, Args{2, nullptr});
  EXPECT_EQ(sys.output, "cnt:1024\ncnt:1500\n");
}

}  // namespace
}  // namespace box::flash
