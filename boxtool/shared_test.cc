// Line reading over the platform and formatted output.
#include "boxtool/shared.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/fake_sys.h"

namespace box {
namespace {

// Collects the pieces next hands out for text. limit may be at most 600, the size of line;
// read_limit shortens the single reads of the fake file.
std::vector<std::string> pieces(const std::string& text, size_t limit, long read_limit = -1) {
  test::FakeSys sys;
  sys.file("/proc/partitions", text).read_limit = read_limit;
  Fd fd(sys, sys.open("/proc/partitions", O_RDONLY));
  LineReader lines(sys, fd.get());
  std::vector<std::string> out;
  char line[600];
  while (lines.next(line, limit)) out.push_back(line);
  return out;
}

TEST(LineReader, ReadsLikeFgets) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pieces("a\nbb\n\nccc", 512), (V{"a\n", "bb\n", "\n", "ccc"}));
  // The first read gives 0 bytes, so next returns false at once instead of handing out one empty
  // piece.
  EXPECT_EQ(pieces("", 512), V{});
  // A long line arrives in pieces of limit - 1 characters.
  EXPECT_EQ(pieces("abcdefg\nh\n", 4), (V{"abc", "def", "g\n", "h\n"}));
  // Short reads from the kernel do not split lines.
  EXPECT_EQ(pieces("major minor\n 8 0 sda\n", 512, 3), (V{"major minor\n", " 8 0 sda\n"}));
  // Lines longer than the reader's own buffer still come whole.
  const std::string long_line(550, 'x');
  // The 551 characters cross the 512-byte buffer: next refills it in the middle of the line and
  // goes on at n = 512.
  EXPECT_EQ(pieces(long_line + "\n", 600), V{long_line + "\n"});
}

TEST(LineReader, TellsAReadErrorFromTheEndOfTheFile) {
  for (const bool broken : {false, true}) {
    test::FakeSys sys;
    sys.file("/proc/mounts", "a\nbb\n").read_limit = 2;
    int reads = 0;
    // With reads of 2 bytes the first one brings "a\n" whole, and the second fails before any of
    // "bb" has come. The healthy run never counts, as broken is tested first.
    sys.fault = [&](const std::string& op, const std::string&) { return broken && op == "read" && ++reads == 2 ? EIO : 0; };
    Fd fd(sys, sys.open("/proc/mounts", O_RDONLY));
    LineReader lines(sys, fd.get());
    char line[16];
    std::vector<std::string> got;
    while (lines.next(line, sizeof line)) got.push_back(line);
    using V = std::vector<std::string>;
    // A line read before the error is still delivered, so the pieces alone look like a shorter
    // file; only failed() tells the two apart.
    EXPECT_EQ(got, broken ? V{"a\n"} : (V{"a\n", "bb\n"}));
    EXPECT_EQ(lines.failed(), broken);
  }
}

// head and begins_with stand in for substr and starts_with: the same
// answers, also where substr would have thrown (a count past the end, npos).
TEST(Views, HeadAndBeginsWithAnswerAsSubstrAndStartsWith) {
  struct Case {
    std::string_view text;
    size_t n;
    std::string_view head;
  };
  constexpr Case kCases[] = {
      {"sda1 rest", 4, "sda1"},  {"sda1", 4, "sda1"}, {"sda1", 9, "sda1"},
      {"sda1", std::string_view::npos, "sda1"}, {"sda1", 0, ""}, {"", 3, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(head(c.text, c.n), c.head) << c.text << " " << c.n;
    // The result must point into the text itself, also where it is empty: head makes no copy.
    EXPECT_EQ(head(c.text, c.n).data(), c.text.data()) << c.text;
  }
  struct Prefix {
    std::string_view text, prefix;
    bool begins;
  };
  constexpr Prefix kPrefixes[] = {
      {"sda1", "sda", true}, {"sda1", "sda1", true}, {"sda", "sda1", false},
      {"sdb1", "sda", false}, {"sda1", "", true},    {"", "", true},
  };
  for (const Prefix& p : kPrefixes) {
    EXPECT_EQ(begins_with(p.text, p.prefix), p.begins) << p.text << " " << p.prefix;
    // The library's own starts_with checks the table too, so a wrong expected value can't pass.
    EXPECT_EQ(begins_with(p.text, p.prefix), p.text.starts_with(p.prefix)) << p.text << " " << p.prefix;
  }
}

TEST(Print, FormatsShortAndLongTexts) {
  test::FakeSys sys;
  print(sys, "%s PID:%u\n", "webs", 12u);
  const std::string pattern(1000, 'p');
  // These 1007 characters exceed the 256-byte buffer and take the heap path; a second pass over a
  // used-up argument list would spoil them.
  print(sys, "%s PID:%u\n", pattern.c_str(), 0u);
  EXPECT_EQ(sys.output, "webs PID:12\n" + pattern + " PID:0\n");
}

TEST(Fd, ClosesOnScopeExit) {
  test::FakeSys sys;
  sys.file("/f");
  { Fd fd(sys, sys.open("/f", O_RDONLY)); }
  { Fd none(sys, -1); }
  EXPECT_EQ(sys.open_handles(), 0u);
  // Just one close: the destructor leaves a descriptor of -1 alone.
  EXPECT_EQ(sys.calls("close"), std::vector<std::string>{"close /f"});
}

}  // namespace
}  // namespace box
