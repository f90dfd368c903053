// cardkick: argument handling, the two commands and each result's line.
#include "cardkick/cardkick.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace cardkick {
namespace {

// One fake device per test: what the tool asked and what it printed.
struct Fake {
  std::string out, err;
  std::vector<std::string> opened;
  std::vector<int> open_flags;
  std::vector<std::vector<unsigned char>> sent;  // inlen, outlen and the six command bytes
  // One entry per send, in order: zero or a positive number is returned as the result, a negative
  // one is an errno value to fail with. A test needs at least as many entries as commands sent,
  // because the index isn't checked.
  std::vector<int> answers = {0, 0};
  int open_errno = 0, close_errno = 0;
  int closed = 0;
};
// Io holds plain function pointers, which can't capture, so the lambdas below reach the current
// test's fake through this global.
Fake* fake;

const Io kFakeIo = {
    [](const char* path, int flags) {
      fake->opened.push_back(path);
      fake->open_flags.push_back(flags);
      // The comma expression sets errno and then yields -1, as a failing system call does.
      if (fake->open_errno) return errno = fake->open_errno, -1;
      return 7;
    },
    [](int, Record* r) {
      // Copies the 8 bytes of lengths and the 6 command bytes at once. The copy has to be made
      // here, since the tool reuses its record for the next command.
      std::vector<unsigned char> cmd(8 + 6);
      std::memcpy(cmd.data(), r, cmd.size());
      fake->sent.push_back(cmd);
      const int answer = fake->answers[fake->sent.size() - 1];
      if (answer < 0) errno = -answer;
      return answer < 0 ? -1 : answer;
    },
    [](int) {
      ++fake->closed;
      if (fake->close_errno) return errno = fake->close_errno, -1;
      return 0;
    },
    [](const char* text) { fake->out += text; },
    [](const char* prefix) { fake->err += std::string(prefix) + ": " + std::strerror(errno) + "\n"; },
};

// Points the global at the test's fake before running, and puts the program name in front because
// run starts reading at index 1. The array has no closing null pointer; run goes by the count
// alone.
int kick(Fake& f, std::vector<const char*> args) {
  fake = &f;
  args.insert(args.begin(), "cardkick");
  return run(kFakeIo, static_cast<int>(args.size()), const_cast<char* const*>(args.data()));
}

const std::string kUsage =
    "Usage: 'cardkick [-n] <scsi_device>'\n"
    "     where: -n   open device in non-blocking mode\n"
    "  Examples: cardkick /dev/sda\n"
    "            cardkick /dev/sg0\n"
    "            cardkick -n /dev/scd0\n";

TEST(Cardkick, UsageErrorsOpenNothing) {
  struct Case {
    std::vector<const char*> args;
    std::string out;
  };
  // The -x cases in both positions show that a bad option stops the run even after a valid path,
  // with nothing opened.
  const Case cases[] = {
      {{}, kUsage},
      {{"-n"}, kUsage},
      {{"-n", "-n"}, kUsage},
      {{"/dev/sda", "-x"}, "Unrecognized argument '-x'\n" + kUsage},
      {{"-x", "/dev/sda"}, "Unrecognized argument '-x'\n" + kUsage},
      {{"-"}, "Unrecognized argument '-'\n" + kUsage},
      {{"--nonblock"}, "Unrecognized argument '--nonblock'\n" + kUsage},
  };
  for (const Case& c : cases) {
    Fake f;
    EXPECT_EQ(kick(f, c.args), 1);
    EXPECT_EQ(f.out, c.out);
    EXPECT_TRUE(f.opened.empty());
  }
}

TEST(Cardkick, SendsReleaseThenReserveAndReportsEach) {
  Fake f;
  f.answers = {0, 0};
  EXPECT_EQ(kick(f, {"/dev/sda"}), 0);
  ASSERT_EQ(f.sent.size(), 2u);
  // Eight zero length bytes, then the command, whose first byte is at index 8.
  const std::vector<unsigned char> release = {0, 0, 0, 0, 0, 0, 0, 0, 0x17, 0, 0, 0, 0, 0};
  const std::vector<unsigned char> reserve = {0, 0, 0, 0, 0, 0, 0, 0, 0x16, 0, 0, 0, 0, 0};
  EXPECT_EQ(f.sent[0], release);
  EXPECT_EQ(f.sent[1], reserve);
  EXPECT_EQ(f.out, "cardkick: SCSI_IOCTL_SEND_COMMAND ok\ncardkick: SCSI_IOCTL_SEND_COMMAND ok\n");
  EXPECT_EQ(f.open_flags, std::vector<int>{O_RDONLY});
  EXPECT_EQ(f.closed, 1);
}

TEST(Cardkick, FailedCommandsStillExitZero) {
  Fake f;
  // A failure of the first command must not keep the second from being sent, and neither result
  // changes the exit status.
  f.answers = {-ENOTTY, 0x2};
  EXPECT_EQ(kick(f, {"/dev/sda"}), 0);
  EXPECT_EQ(f.err, std::string("cardkick: SCSI_IOCTL_SEND_COMMAND err: ") + std::strerror(ENOTTY) + "\n");
  EXPECT_EQ(f.out, "cardkick: SCSI_IOCTL_SEND_COMMAND status=0x2\n");
  Fake g;
  // The other order: a positive status first, then a failure.
  g.answers = {0x70002, -EIO};
  EXPECT_EQ(kick(g, {"/dev/sg0"}), 0);
  EXPECT_EQ(g.out, "cardkick: SCSI_IOCTL_SEND_COMMAND status=0x70002\n");
}

// The status is the ioctl's positive result, in lower-case hex without
// leading zeros, as printf's %x writes it.
TEST(Cardkick, StatusLinesShowTheResultInHex) {
  // Covers both sides of a digit boundary, such as 0xf and 0x10, and the largest positive int.
  // 0x0abcdef0 has a zero top digit that must be dropped.
  const struct {
    int result;
    const char* hex;
  } cases[] = {
      {0x1, "1"}, {0xf, "f"}, {0x10, "10"}, {0x100, "100"}, {0x8000000, "8000000"},
      {0x10000000, "10000000"}, {0x7fffffff, "7fffffff"}, {0x0abcdef0, "abcdef0"},
  };
  for (const auto& c : cases) {
    Fake f;
    f.answers = {c.result, c.result};
    EXPECT_EQ(kick(f, {"/dev/sda"}), 0);
    const std::string line = std::string("cardkick: SCSI_IOCTL_SEND_COMMAND status=0x") + c.hex + "\n";
    EXPECT_EQ(f.out, line + line) << c.hex;
  }
}

TEST(Cardkick, LastPathWinsAndNonBlockingMayFollowIt) {
  Fake f;
  EXPECT_EQ(kick(f, {"/dev/sda", "/dev/sdb", "-n"}), 0);
  EXPECT_EQ(f.opened, std::vector<std::string>{"/dev/sdb"});
  EXPECT_EQ(f.open_flags, std::vector<int>{O_RDONLY | O_NONBLOCK});
}

TEST(Cardkick, OpenAndCloseFailuresExitOne) {
  Fake f;
  f.open_errno = ENOENT;
  EXPECT_EQ(kick(f, {""}), 1);  // an empty argument is a path too
  EXPECT_EQ(f.opened, std::vector<std::string>{""});
  EXPECT_EQ(f.err, std::string("cardkick: open error: ") + std::strerror(ENOENT) + "\n");
  EXPECT_TRUE(f.sent.empty());

  // Close fails after both commands went out, so their lines still appear, but the exit status
  // becomes 1.
  Fake g;
  g.close_errno = EIO;
  EXPECT_EQ(kick(g, {"/dev/sda"}), 1);
  EXPECT_EQ(g.out, "cardkick: SCSI_IOCTL_SEND_COMMAND ok\ncardkick: SCSI_IOCTL_SEND_COMMAND ok\n");
  EXPECT_EQ(g.err, std::string("cardkick: close error: ") + std::strerror(EIO) + "\n");
}

}  // namespace
}  // namespace cardkick
