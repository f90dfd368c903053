// The hex dump: line layout, column characters, ranges, flags and strides.
#include "boxtool/dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "tests/fake_sys.h"

namespace box {
namespace {

// Addresses differ from run to run; the layout around them does not.
std::string unaddressed(const std::string& text) {
  // The pattern needs the 0x that %p puts before an address. The offset after the colon is printed
  // without one, so it stays in the text and is compared.
  return std::regex_replace(text, std::regex("0x[0-9a-f]+"), "@");
}

std::string dump(const void* start, const void* end, int32_t length, uint8_t flags, int32_t stride,
                 const char* name = "/dev/sda") {
  test::FakeSys sys;
  dump_h(sys, name, start, end, length, flags, stride);
  return sys.output;
}

// The values count up from first and wrap as unsigned char. From the default 0x41, 32 bytes end at
// 0x60, so their column shows no dots.
std::vector<unsigned char> bytes(size_t n, unsigned char first = 0x41) {
  std::vector<unsigned char> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// After 32 bytes the offset is a multiple of 16 and the column is empty, so the tail of dump_h
// adds nothing: the blank last line is flag 2's line feed alone.
TEST(Dump, FullLinesShowAddressOffsetsBytesAndColumn) {
  auto b = bytes(32);
  EXPECT_EQ(unaddressed(dump(b.data(), nullptr, 32, 2, 0)),
            "dump /dev/sda @-@ len:32 flag:2\n"
            "@:00000000(0000000000) 41 42 43 44-45 46 47 48:49 4A 4B 4C-4D 4E 4F 50 ABCDEFGHIJKLMNOP\n"
            "@:00000010(0000000016) 51 52 53 54-55 56 57 58:59 5A 5B 5C-5D 5E 5F 60 QRSTUVWXYZ[\\]^_`\n"
            "\n");
}

TEST(Dump, HeaderShowsStartAndComputedEnd) {
  auto b = bytes(64);
  char expected[128];
  std::snprintf(expected, sizeof expected, "dump x %p-%p len:0 flag:0\n", static_cast<void*>(b.data()),
                static_cast<void*>(b.data() + 32));
  const std::string out = dump(b.data(), nullptr, 0, 0, 0, "x");
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), expected);  // no end, no length: 32 bytes
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  std::snprintf(expected, sizeof expected, "dump x %p-%p len:5 flag:0\n", static_cast<void*>(b.data()),
                static_cast<void*>(b.data() + 10));
  const std::string given_end = dump(b.data(), b.data() + 10, 5, 0, 0, "x");
  EXPECT_EQ(given_end.substr(0, given_end.find('\n') + 1), expected);  // a given end wins over length
}

// 255 bytes make 15 lines of 16 and one of 15. The missing cell is filled with three blanks, the
// width of two digits and a separator, so the column starts where it does in a full line.
TEST(Dump, UnfinishedLineIsPaddedSoItsColumnLinesUp) {
  auto b = bytes(255, 0);
  const std::string out = unaddressed(dump(b.data(), nullptr, 255, 2, 0));
  std::vector<std::string> lines;
  // Text after the last line feed is dropped here, so the unfinished line is counted only because
  // flag 2 ends it.
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 17u);  // header, 15 full lines, the unfinished one ended by the flag's line feed
  EXPECT_EQ(lines[16],
            "@:000000F0(0000000240) F0 F1 F2 F3-F4 F5 F6 F7:F8 F9 FA FB-FC FD FE    ...............");
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(lines[1].size(), lines[16].size() + 1);  // one column character fewer
}

// The bytes lie on both sides of the printable range: 0x1f and 0x20, 0x7e and 0x7f. 0x80 and 0xff
// would be negative as signed characters, and the percent sign shows that the column is not taken
// as a format.
TEST(Dump, ColumnShowsOnlyPrintableAscii) {
  const unsigned char b[16] = {0x00, 0x0a, 0x0d, 0x1f, 0x7f, 0x80, 0xff, 0x20, 0x7e, 'a', 'Z', '0', '.', '%', '\\', 0x19};
  const std::string out = dump(b, nullptr, 16, 0, 0);
  EXPECT_NE(out.find("00 0A 0D 1F-7F 80 FF 20:7E 61 5A 30-2E 25 5C 19 ....... ~aZ0.%\\.\n"), std::string::npos) << out;
}

TEST(Dump, AbsentStartPrintsNothingAtAll) { EXPECT_EQ(dump(nullptr, nullptr, 16, 3, 0), ""); }

// An end below start and a negative length both give a span of 0, not a huge unsigned difference.
// The header prints the length unsigned, so -4 shows as 2^32 - 4 = 4294967292.
TEST(Dump, EmptyOrInvertedRangePrintsHeaderAndFlagNewlines) {
  auto b = bytes(16);
  EXPECT_EQ(unaddressed(dump(b.data() + 8, b.data(), 0, 3, 0)), "\ndump /dev/sda @-@ len:0 flag:3\n\n");
  EXPECT_EQ(unaddressed(dump(b.data(), b.data(), 0, 0, 0)), "dump /dev/sda @-@ len:0 flag:0\n");
  EXPECT_EQ(unaddressed(dump(b.data(), nullptr, -4, 0, 0)), "dump /dev/sda @-@ len:4294967292 flag:0\n");
}

TEST(Dump, AbsentNameAndWideFlags) {
  auto b = bytes(16);
  const int wide = 258;  // cut to its low 8 bits: 2
  const std::string out = unaddressed(dump(b.data(), nullptr, 16, static_cast<uint8_t>(wide), 0, nullptr));
  EXPECT_EQ(out.substr(0, 30), "dump  @-@ len:16 flag:2\n@:0000");
  EXPECT_EQ(out.substr(out.size() - 3), "P\n\n");
}

// Stride 32 skips 16 bytes after a full line: the offset goes from 15 to 31 and, with the loop's
// own step, to 32. At length 40 the second line holds bytes 32 to 39 and eight blank cells.
TEST(Dump, StrideSkipsBytesAndKeepsOffsetsInStep) {
  auto b = bytes(64, 0);
  EXPECT_EQ(unaddressed(dump(b.data(), nullptr, 64, 0, 32)),
            "dump /dev/sda @-@ len:64 flag:0\n"
            "@:00000000(0000000000) 00 01 02 03-04 05 06 07:08 09 0A 0B-0C 0D 0E 0F ................\n"
            "@:00000020(0000000032) 20 21 22 23-24 25 26 27:28 29 2A 2B-2C 2D 2E 2F  !\"#$%&'()*+,-./\n");
  // A skip into the last 15 bytes leaves an unfinished line.
  EXPECT_EQ(unaddressed(dump(b.data(), nullptr, 40, 0, 32)),
            "dump /dev/sda @-@ len:40 flag:0\n"
            "@:00000000(0000000000) 00 01 02 03-04 05 06 07:08 09 0A 0B-0C 0D 0E 0F ................\n"
            "@:00000020(0000000032) 20 21 22 23-24 25 26 27:                         !\"#$%&'");
}

// Without a skip, 200 bytes give 13 line feeds: the header's and those of 12 full lines. The 8
// bytes left over end without one.
TEST(Dump, EveryStrideEnds) {
  auto b = bytes(200, 0);
  // The smallest int32_t is written as a difference because 2147483648 doesn't fit an int, and a
  // list of mixed types would not compile here.
  for (int32_t stride : {1, 8, 15, 17, 20, 100, -1, -16, -2147483647 - 1, 2147483647}) {
    const std::string out = dump(b.data(), nullptr, 200, 0, stride);
    // No byte shows twice: at most the 200 bytes and the header.
    EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 14) << stride;
  }
  // A stride below 16 shows the range one byte after another.
  EXPECT_EQ(dump(b.data(), nullptr, 200, 0, 8), dump(b.data(), nullptr, 200, 0, 0));
}

}  // namespace
}  // namespace box
