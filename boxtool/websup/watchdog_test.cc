// The web server watchdogs, cycle by cycle against a fake device: when webs is
// started, when it is killed and restarted, and what goes over the wire.
#include "boxtool/websup/watchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fake_sys.h"

namespace box::websup {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A device where webs behaves, cycle after cycle, as the letters say:
//   a  accepts and answers        s  accepts and stays silent
//   c  accepts and closes         e  accepts, and the read fails
//   x  refuses (nothing listens)  n  no socket can be had
//   t  holds the port but takes no connection: the connect times out
//      (EINPROGRESS, as Linux ends a connect at the send time-out)
//   T  the handshake gives up (ETIMEDOUT)
//   m  the connect finds no memory   r  accepts; the read finds no memory
struct Device {
  test::FakeSys sys;
  HealthWatch watch;
  char next = 'a';

  explicit Device(const std::string& listing = "  PID USER       VSZ STAT COMMAND\n  321 root  2000 S    webs\n") {
    sys.on_shell = [this, listing](const std::string& command) {
      if (command == "ps>/var/ps") sys.file("/var/ps", listing);
      return 0;
    };
    sys.on_connect = [this](test::FakeSys::Socket& s) {
      if (next == 'x') return ECONNREFUSED;
      if (next == 't') return EINPROGRESS;
      if (next == 'T') return ETIMEDOUT;
      if (next == 'm') return ENOBUFS;
      if (next == 'a') s.reply = "HTTP/1.1 200 OK\r\n";
      s.eof = next == 'c';
      return 0;
    };
    sys.fault = [this](const std::string& op, const std::string& path) {
      if (op != "read" || path != "127.0.0.1:80") return 0;
      return next == 'e' ? ECONNRESET : next == 'r' ? ENOMEM : 0;
    };
  }

  // Runs one cycle per letter; returns per cycle what was run through the
  // shell: '.' nothing, 'W' only "webs&", 'R' a restart.
  std::string run(const std::string& behaviour) {
    std::string what;
    for (char b : behaviour) {
      next = b;
      sys.socket_errno = b == 'n' ? EMFILE : 0;
      const size_t before = sys.shelled.size();
      chk_web_cycle(sys, watch);
      const std::vector<std::string> ran(sys.shelled.begin() + static_cast<long>(before), sys.shelled.end());
      if (ran.empty()) what += '.';
      else if (ran == std::vector<std::string>{"webs&"}) what += 'W';
      else if (ran.size() == 2 && ran[0] == "ps>/var/ps") what += 'R';
      else what += '?';
    }
    EXPECT_EQ(sys.open_handles(), 0u);
    return what;
  }
};

std::string option(int level, int name, size_t len) {
  return std::to_string(level) + ":" + std::to_string(name) + ":" + std::to_string(len);
}

TEST(HealthWatch, CycleWithAReply) {
  Device d;
  EXPECT_EQ(d.run("a"), ".");
  EXPECT_THAT(d.sys.log, ElementsAre("socket", "connect 127.0.0.1:80", "nonblock 127.0.0.1:80", "write 127.0.0.1:80 34",
                                     "sleep 3", "read 127.0.0.1:80 15", "close 127.0.0.1:80", "sleep 1"));
  ASSERT_EQ(d.sys.sockets.size(), 1u);
  const test::FakeSys::Socket& s = d.sys.sockets[0];
  EXPECT_EQ(s.domain, AF_INET);
  EXPECT_EQ(s.type, SOCK_STREAM);
  EXPECT_EQ(s.protocol, IPPROTO_TCP);
  EXPECT_EQ(s.sent, std::string("GET /TEST.vorlankcmd HTTP/1.1\r\n\r\n\0", 34));
  EXPECT_THAT(s.options, ElementsAre(option(SOL_SOCKET, SO_SNDTIMEO, sizeof(timeval))));
  EXPECT_EQ(d.watch.misses, 5);
}

// The option value is the platform's own time record, so the kernel takes it:
// the 8-byte record of 32-bit time is refused where time is 64 bits wide (a
// 64-bit machine, or the box built with 64-bit time, whose C library sends the
// option as SO_SNDTIMEO_NEW).
TEST(HealthWatch, ConnectTimeoutIsAcceptedByTheKernel) {
  Device d;
  d.run("a");
  ASSERT_EQ(d.sys.sockets.at(0).option_values.size(), 1u);
  const std::string& value = d.sys.sockets[0].option_values[0];
  ASSERT_EQ(value.size(), sizeof(timeval));

  const int real = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_GE(real, 0);
  EXPECT_EQ(::setsockopt(real, SOL_SOCKET, SO_SNDTIMEO, value.data(), static_cast<socklen_t>(value.size())), 0)
      << std::strerror(errno);
  timeval got{};
  socklen_t len = sizeof got;
  ASSERT_EQ(::getsockopt(real, SOL_SOCKET, SO_SNDTIMEO, &got, &len), 0);
#if defined(SO_SNDTIMEO_OLD) && defined(SO_SNDTIMEO_NEW)
  if (SO_SNDTIMEO == SO_SNDTIMEO_NEW && len == 4) {
    // qemu-user 7.2 answers SO_SNDTIMEO_NEW with a 4-byte number (QEMU issue
    // 885) where a kernel gives the whole record. What the kernel holds is then
    // read through the 32-bit option, whose record the emulator converts.
    uint32_t record[2] = {};
    len = sizeof record;
    ASSERT_EQ(::getsockopt(real, SOL_SOCKET, SO_SNDTIMEO_OLD, record, &len), 0);
    ASSERT_EQ(len, sizeof record);
    got.tv_sec = static_cast<decltype(got.tv_sec)>(record[0]);
    got.tv_usec = static_cast<decltype(got.tv_usec)>(record[1]);
    len = sizeof got;
  }
#endif
  EXPECT_EQ(len, sizeof got);
  EXPECT_EQ(got.tv_sec, 5);
  EXPECT_EQ(got.tv_usec, 0);
  if (sizeof(timeval) != 8) {
    const uint32_t record[2] = {5, 0};
    EXPECT_EQ(::setsockopt(real, SOL_SOCKET, SO_SNDTIMEO, record, sizeof record), -1);
  }
  ::close(real);
}

TEST(HealthWatch, WhenRestartsComeAndWhenWebsIsStarted) {
  struct Case {
    const char* behaviour;
    const char* shelled;
    uint8_t misses;
  };
  const Case cases[] = {
      {"sssss", ".....", 0},
      {"ssssss", ".....R", 5},                         // the sixth silent cycle
      {"ssssssssssss", ".....R.....R", 5},             // six more after a restart
      {"sssssasssss", "...........", 0},               // a reply resets the count
      {"sssssassssss", "...........R", 5},
      {"asssssa", ".......", 5},
      {"cccccc", ".....R", 5},                         // closed without data is silence
      {"eeeeee", ".....R", 5},                         // so is a failed read
      {"scsecs", ".....R", 5},
      {"xxx", "WWW", 5},                               // nothing listens: start it, count stays
      {"ssssxss", "....W.R", 5},                       // 1 before the refusal, 1 after it
      {"sssssxxs", ".....WWR", 5},
      {"nnn", "...", 5},                               // no socket: only the pause
      {"sssssnnns", "........R", 5},
      // A server that holds the port and takes no connection: each time-out
      // is a cycle without a reply (webs is started as for a refusal), and
      // the sixth kills the hung server.
      {"ttttt", "WWWWW", 0},
      {"tttttt", "WWWWWR", 5},
      {"TTTTTT", "WWWWWR", 5},
      {"tttttttttttt", "WWWWWRWWWWWR", 5},
      {"ssssst", ".....R", 5},                         // its queue filled up: silent, then full
      {"tstsst", "W.W..R", 5},
      {"ttttta", "WWWWW.", 5},                         // a reply resets the count
      {"tttttat", "WWWWW.W", 4},
      {"ttxxtttt", "WWWWWWWR", 5},                     // refusals leave the count between
      {"tttttxxt", "WWWWWWWR", 5},
      // This box out of memory or ports: no word on the server either way.
      {"mmmmmmm", ".......", 5},
      {"sssssm", "......", 0},
      {"sssssms", "......R", 5},
      {"rrrrrrr", ".......", 5},
      {"sssssr", "......", 0},
      {"sssssrs", "......R", 5},
  };
  for (const Case& c : cases) {
    Device d;
    EXPECT_EQ(d.run(c.behaviour), c.shelled) << c.behaviour;
    EXPECT_EQ(d.watch.misses, c.misses) << c.behaviour;
  }
}

TEST(HealthWatch, RestartKillsTheListedWebsThenStartsANewOne) {
  Device d;
  d.run("sssss");
  d.sys.log.clear();
  EXPECT_EQ(d.run("s"), "R");
  EXPECT_THAT(d.sys.log,
              ElementsAre("socket", "connect 127.0.0.1:80", "nonblock 127.0.0.1:80", "write 127.0.0.1:80 34", "sleep 3",
                          "read 127.0.0.1:80 15", "shell ps>/var/ps", "open /var/ps", "read /var/ps 512",
                          "close /var/ps", "shell kill 321;kill -CONT 321;sleep 1;webs&", "sleep 10",
                          "close 127.0.0.1:80", "sleep 1"));
}

TEST(HealthWatch, TimedOutConnectCountsAndTheSixthKillsTheHungServer) {
  Device d;
  EXPECT_EQ(d.run("t"), "W");
  EXPECT_THAT(d.sys.log, ElementsAre("socket", "connect 127.0.0.1:80", "shell webs&", "close 127.0.0.1:80", "sleep 1"));
  EXPECT_EQ(d.watch.misses, 4);
  d.run("tttt");
  d.sys.log.clear();
  EXPECT_EQ(d.run("t"), "R");
  EXPECT_THAT(d.sys.log, ElementsAre("socket", "connect 127.0.0.1:80", "shell ps>/var/ps", "open /var/ps",
                                     "read /var/ps 512", "close /var/ps",
                                     "shell kill 321;kill -CONT 321;sleep 1;webs&", "sleep 10", "close 127.0.0.1:80",
                                     "sleep 1"));
  EXPECT_EQ(d.watch.misses, 5);
}

TEST(HealthWatch, NoProbeWithoutANonBlockingSocket) {
  // A blocking read of a silent server would hold the watchdog for ever.
  Device d;
  d.sys.fault = [](const std::string& op, const std::string&) { return op == "nonblock" ? EINVAL : 0; };
  EXPECT_EQ(d.run("ssssss"), "......");
  EXPECT_EQ(d.watch.misses, 5);
  EXPECT_TRUE(d.sys.calls("read").empty());
}

TEST(HealthWatch, RestartSignalsNoProcessWhenTheListingHasNoWebs) {
  // "kill 0" would signal the watchdog's own process group.
  for (const char* listing : {"  PID USER       VSZ STAT COMMAND\n    1 root  1500 S    init\n", "", "webs 12\n"}) {
    Device d(listing);
    d.run("ssssss");
    EXPECT_THAT(d.sys.shelled, ElementsAre("ps>/var/ps", "sleep 1;webs&")) << listing;
  }
  Device d("-7 webs\n");
  d.run("ssssss");
  EXPECT_THAT(d.sys.shelled, ElementsAre("ps>/var/ps", "sleep 1;webs&"));
}

TEST(HealthWatch, FailedConnectStartsWebsAndPausesOneSecond) {
  Device d;
  EXPECT_EQ(d.run("x"), "W");
  EXPECT_THAT(d.sys.log, ElementsAre("socket", "connect 127.0.0.1:80", "shell webs&", "close 127.0.0.1:80", "sleep 1"));
  d.sys.log.clear();
  EXPECT_EQ(d.run("n"), ".");
  EXPECT_THAT(d.sys.log, ElementsAre("socket", "sleep 1"));
}

// /proc with the given process names, from pid 10 on.
void processes(test::FakeSys& sys, std::vector<std::string> names) {
  sys.folder("/proc");
  int pid = 10;
  for (const std::string& name : names) sys.file("/proc/" + std::to_string(pid++) + "/status", "Name:\t" + name + "\n");
}

TEST(PresenceWatch, StartsWebsOnlyWhenNoProcessHasThatName) {
  struct Case {
    std::vector<std::string> names;
    bool starts;
  };
  const Case cases[] = {
      {{}, true},
      {{"init", "webs"}, false},
      {{"websx", "web", "webserver"}, true},
      {{"sh", "webs", "webs"}, false},
  };
  for (const Case& c : cases) {
    test::FakeSys sys;
    processes(sys, c.names);
    chk_web_isExist_cycle(sys);
    EXPECT_EQ(sys.shelled, c.starts ? std::vector<std::string>{"webs&"} : std::vector<std::string>{});
    EXPECT_EQ(sys.calls("sleep"), std::vector<std::string>{"sleep 5"});
    EXPECT_EQ(sys.open_handles(), 0u);
  }
}

TEST(Reinit, RestartsOnlyForAPidOfTwoOrMore) {
  struct Case {
    const char* content;  // nullptr: no pid file
    bool restarts;
  };
  const Case cases[] = {
      {nullptr, false}, {"", false},        {"\n", false},   {"abc\n", false},  {"0\n", false},
      {"1\n", false},   {"-5\n", false},    {"- 5\n", false}, {"\n123\n", false}, {"1.9", false},
      {"2\n", true},    {"  417\n", true},  {"+3", true},     {"88 junk", true},  {"99999999999", true},
      {"-99999999999", false},
  };
  for (const Case& c : cases) {
    test::FakeSys sys;
    sys.folder("/var/run");
    if (c.content != nullptr) sys.file("/var/run/webs.pid", c.content);
    reinit_webs(sys);
    const char* what = c.content != nullptr ? c.content : "(none)";
    if (c.restarts) {
      EXPECT_EQ(sys.output, "reinit webs \n") << what;
      EXPECT_THAT(sys.shelled, ElementsAre("killall webs", "rm -rf /var/run/webs.pid", "webs&")) << what;
    } else {
      EXPECT_EQ(sys.output, "") << what;
      EXPECT_THAT(sys.shelled, IsEmpty()) << what;
    }
    EXPECT_EQ(sys.open_handles(), 0u);
  }
}

TEST(Reinit, ReadsOnlyTheFirstNineteenCharacters) {
  test::FakeSys sys;
  sys.file("/var/run/webs.pid", std::string(19, ' ') + "42\n");
  reinit_webs(sys);
  EXPECT_THAT(sys.shelled, IsEmpty());
  sys.file("/var/run/webs.pid", std::string(17, ' ') + "42\n");
  reinit_webs(sys);
  EXPECT_THAT(sys.shelled, ElementsAre("killall webs", "rm -rf /var/run/webs.pid", "webs&"));
}

TEST(Reinit, UnreadablePidFileDoesNothing) {
  test::FakeSys sys;
  sys.file("/var/run/webs.pid", "417\n").read_errno = EIO;
  reinit_webs(sys);
  EXPECT_EQ(sys.output, "");
  EXPECT_THAT(sys.shelled, IsEmpty());
  EXPECT_EQ(sys.open_handles(), 0u);
}

}  // namespace
}  // namespace box::websup
