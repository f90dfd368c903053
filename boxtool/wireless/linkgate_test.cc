// The wireless link gate: which interfaces are asked, in what order, and when
// the caller's command reaches the shell.
#include "boxtool/wireless/linkgate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/wireless.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/fake_sys.h"

namespace box::wireless {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// How a fake interface answers: not at all (no such wireless interface), to
// SIOCGIWNAME only (a driver without the link-state request), or with a state.
struct Iface {
  enum { kWireless, kNoLinkState } kind = kWireless;
  unsigned char state = 0;
};

// A device whose wireless driver answers the two requests per interface name.
struct Gate {
  test::FakeSys sys;
  std::map<std::string, Iface> ifaces;
  std::vector<std::string> asked;  // "name request" for each request, in order
  std::vector<std::string> descriptors;  // "length flags" of each link-state request

  Gate() {
    sys.on_socket_ioctl = [this](unsigned long request, void* arg) {
      auto* wrq = static_cast<iwreq*>(arg);
      const std::string name(wrq->ifr_ifrn.ifrn_name, strnlen(wrq->ifr_ifrn.ifrn_name, IFNAMSIZ));
      asked.push_back(name + (request == SIOCGIWNAME ? " name" : request == kLinkStateRequest ? " state" : " other"));
      auto it = ifaces.find(name);
      if (it == ifaces.end()) return errno = ENODEV, -1;
      if (request == SIOCGIWNAME) {
        std::strcpy(wrq->u.name, "IEEE 802.11bgn");
        return 0;
      }
      if (request != kLinkStateRequest || it->second.kind == Iface::kNoLinkState) return errno = EOPNOTSUPP, -1;
      descriptors.push_back(std::to_string(wrq->u.data.length) + " " + std::to_string(wrq->u.data.flags));
      if (wrq->u.data.pointer == nullptr || wrq->u.data.length < kLinkStateSize) return errno = EFAULT, -1;
      // Every byte but the first says "connected": only the first may count.
      auto* record = static_cast<unsigned char*>(wrq->u.data.pointer);
      std::memset(record, kConnected, kLinkStateSize);
      record[0] = it->second.state;
      return 0;
    };
  }

  void run(std::vector<const char*> argv) {
    argv.insert(argv.begin(), {"boxtool", "-1"});
    EXPECT_EQ(getWlBssInfo(sys, Args{static_cast<int>(argv.size()), const_cast<char* const*>(argv.data())}), 0);
    EXPECT_EQ(sys.open_handles(), 0u);
    EXPECT_EQ(sys.output, "");
    EXPECT_EQ(sys.errors, "");
  }
  bool ran() const { return !sys.shelled.empty(); }
};

TEST(IwGetExt, FillsTheNameFieldAndIssuesTheRequestOnTheSocket) {
  test::FakeSys sys;
  std::vector<std::string> fields;
  std::vector<unsigned long> requests;
  sys.on_socket_ioctl = [&](unsigned long request, void* arg) {
    requests.push_back(request);
    fields.emplace_back(static_cast<iwreq*>(arg)->ifr_ifrn.ifrn_name, IFNAMSIZ);
    return request == SIOCGIWNAME ? 0 : (errno = EOPNOTSUPP, -1);
  };
  const int sock = sys.socket(AF_INET, SOCK_DGRAM, 0);
  iwreq wrq;
  std::memset(&wrq, 0xff, sizeof wrq);
  EXPECT_EQ(iw_get_ext(sys, sock, "wlan0", SIOCGIWNAME, &wrq), 0);
  EXPECT_EQ(iw_get_ext(sys, sock, "abcdefghijklmnopqrst", kLinkStateRequest, &wrq), -1);
  EXPECT_EQ(iw_get_ext(sys, sock, "", SIOCGIWNAME, &wrq), 0);
  EXPECT_THAT(requests, ElementsAre(SIOCGIWNAME, kLinkStateRequest, SIOCGIWNAME));
  // Zero bytes after a short name; a long one fills the field with no terminator.
  EXPECT_THAT(fields, ElementsAre(std::string("wlan0") + std::string(11, '\0'), "abcdefghijklmnop", std::string(16, '\0')));
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&wrq)[16], 0xff);  // the union is the caller's
  sys.close(sock);
}

TEST(LinkGate, OnlyStateFourOnEitherInterfaceHoldsTheCommandBack) {
  for (int state : {0, 1, 2, 3, 4, 5, 6, 0x14, 0x84, 255}) {
    const bool connected = state == 4;
    const auto s = static_cast<unsigned char>(state);
    {
      Gate g;
      g.ifaces["wlan0"].state = s;
      g.run({"wlan0", "0", "cmd"});
      EXPECT_EQ(g.ran(), !connected) << "one interface, state " << state;
    }
    {
      Gate g;
      g.ifaces["wlan0"].state = 0;
      g.ifaces["wlan1"].state = s;
      g.run({"wlan0_wlan1", "0", "cmd"});
      EXPECT_EQ(g.ran(), !connected) << "second of two, state " << state;
      EXPECT_THAT(g.asked, ElementsAre("wlan0 name", "wlan0 state", "wlan1 name", "wlan1 state"));
    }
    {
      Gate g;
      g.ifaces["wlan0"].state = s;
      g.ifaces["wlan1"].state = 0;
      g.run({"wlan0_wlan1", "0", "cmd"});
      EXPECT_EQ(g.ran(), !connected) << "first of two, state " << state;
    }
  }
}

TEST(LinkGate, AConnectedFirstInterfaceEndsTheQuestions) {
  Gate g;
  g.ifaces["wlan0"].state = kConnected;
  g.ifaces["wlan1"].state = kConnected;
  g.run({"wlan0_wlan1", "0", "cmd"});
  EXPECT_THAT(g.asked, ElementsAre("wlan0 name", "wlan0 state"));
  EXPECT_FALSE(g.ran());
  EXPECT_THAT(g.sys.log, ElementsAre("socket", "ioctl socket 0x8b01", "ioctl socket 0x8b37", "close "));
}

TEST(LinkGate, HowTheListIsSplitIntoNames) {
  struct Case {
    const char* list;
    std::vector<std::string> names;  // the names asked with SIOCGIWNAME, in order
  };
  const Case cases[] = {
      {"wlan0", {"wlan0"}},
      {"wlan0_wlan1", {"wlan0", "wlan1"}},
      {"wlan0_wlan1_x", {"wlan0", "wlan1_x"}},  // a later "_" is the second name's
      {"wlan0__x", {"wlan0", "_x"}},
      {"_wlan1", {"", "wlan1"}},
      {"wlan0_", {"wlan0", ""}},
      {"_", {"", ""}},
      {"", {""}},
      {"abcdefghijklmnopqrst_wlan1", {"abcdefghijklmnop", "wlan1"}},  // the field's 16 characters
  };
  for (const Case& c : cases) {
    Gate g;
    g.run({c.list, "0", "cmd"});
    std::vector<std::string> names;
    for (const std::string& a : g.asked) names.push_back(a.substr(0, a.rfind(' ')));
    EXPECT_EQ(names, c.names) << '"' << c.list << '"';
    EXPECT_TRUE(g.ran()) << c.list;  // none of them exists: not connected
  }
}

TEST(LinkGate, TheSecondNameIsEverythingAfterTheFirstUnderscore) {
  Gate g;
  g.ifaces["wlan1"].state = kConnected;  // must not be mistaken for "wlan1_x"
  g.ifaces["wlan1_x"].state = 0;
  g.run({"wlan0_wlan1_x", "0", "cmd"});
  EXPECT_TRUE(g.ran());

  Gate h;
  h.ifaces["wlan1_x"].state = kConnected;
  h.run({"wlan0_wlan1_x", "0", "cmd"});
  EXPECT_FALSE(h.ran());
}

TEST(LinkGate, AnEmptyNameIsNotConnectedAndTheOtherNameStillCounts) {
  // The kernel knows no interface by an empty name (the fake neither).
  struct Case {
    const char* list;
    unsigned char state;  // of wlan1
    bool runs;
  };
  for (const Case& c : {Case{"_wlan1", 0, true}, Case{"_wlan1", kConnected, false}, Case{"wlan1_", 3, true},
                        Case{"wlan1_", kConnected, false}}) {
    Gate g;
    g.ifaces["wlan1"].state = c.state;
    g.run({c.list, "0", "cmd"});
    EXPECT_EQ(g.ran(), c.runs) << c.list << " " << int{c.state};
  }
}

TEST(LinkGate, FailedRequestsCountAsNotConnected) {
  Gate g;
  g.ifaces["eth0"].kind = Iface::kNoLinkState;
  g.run({"wlan9_eth0", "0", "cmd"});
  // No link-state request for a name that is not a wireless interface.
  EXPECT_THAT(g.asked, ElementsAre("wlan9 name", "eth0 name", "eth0 state"));
  EXPECT_TRUE(g.ran());
}

TEST(LinkGate, TheLinkStateRequestCarriesA44ByteBufferAndNoFlags) {
  Gate g;
  g.ifaces["wlan0"].state = 0;
  g.ifaces["wlan1"].state = 0;
  g.run({"wlan0_wlan1", "0"});
  // SIOCGIWNAME left a protocol name in the union; none of it reaches the flags.
  EXPECT_THAT(g.descriptors, ElementsAre("44 0", "44 0"));
}

TEST(LinkGate, WithoutASocketNoInterfaceIsAskedAndTheCommandRuns) {
  Gate g;
  g.ifaces["wlan0"].state = kConnected;
  g.sys.socket_errno = EMFILE;
  g.run({"wlan0", "0", "cmd"});
  EXPECT_THAT(g.asked, IsEmpty());
  EXPECT_THAT(g.sys.shelled, ElementsAre("cmd "));
}

TEST(LinkGate, AsksThroughADatagramSocketClosedBeforeTheCommandRuns) {
  Gate g;
  g.ifaces["wlan0"].state = 2;
  g.run({"wlan0", "0", "cmd"});
  ASSERT_EQ(g.sys.sockets.size(), 1u);
  EXPECT_EQ(g.sys.sockets[0].domain, AF_INET);
  EXPECT_EQ(g.sys.sockets[0].type, SOCK_DGRAM);
  EXPECT_EQ(g.sys.sockets[0].protocol, 0);
  EXPECT_THAT(g.sys.log, ElementsAre("socket", "ioctl socket 0x8b01", "ioctl socket 0x8b37", "close ", "shell cmd "));
}

TEST(LinkGate, TheDelayComesBeforeAnyQuestion) {
  struct Case {
    const char* delay;
    unsigned slept;  // 0: no wait at all
  };
  const Case cases[] = {{"30", 30}, {"0", 0},  {"abc", 0}, {"", 0},   {" \t7", 7},
                        {"+3", 3},  {"12x", 12}, {"-5", 0}, {"-0", 0}, {"x5", 0}};
  for (const Case& c : cases) {
    Gate g;
    g.ifaces["wlan0"].state = kConnected;
    g.run({"wlan0", c.delay, "cmd"});
    ASSERT_FALSE(g.sys.log.empty());
    if (c.slept == 0) {
      EXPECT_EQ(g.sys.log.front(), "socket") << '"' << c.delay << '"';
      EXPECT_THAT(g.sys.calls("sleep"), IsEmpty()) << '"' << c.delay << '"';
    } else {
      EXPECT_THAT(g.sys.log, ElementsAre("sleep " + std::to_string(c.slept), "socket", "ioctl socket 0x8b01",
                                         "ioctl socket 0x8b37", "close "))
          << '"' << c.delay << '"';
    }
  }
}

TEST(LinkGate, TheShellGetsTheWordsEachFollowedByOneBlank) {
  struct Case {
    std::vector<const char*> words;
    std::vector<std::string> shelled;
  };
  const std::string w498(498, 'x');
  const std::string w499(499, 'x');
  const std::string w200(200, 'y');
  const std::string w96(96, 'z');
  const std::string w97(97, 'z');
  const Case cases[] = {
      {{"a", "b", "c"}, {"a b c "}},
      {{"echo", "x;reboot", "$HOME", "a b", "'q'"}, {"echo x;reboot $HOME a b 'q' "}},  // as typed
      {{"", "a"}, {" a "}},
      {{}, {""}},  // no words: an empty line, which the shell runs as nothing
      {{w498.c_str()}, {w498 + " "}},  // 499 characters: the most the buffer holds
      {{w499.c_str()}, {}},            // 500 would be cut: nothing runs
      {{w200.c_str(), w200.c_str(), w96.c_str()}, {w200 + " " + w200 + " " + w96 + " "}},  // 499
      {{w200.c_str(), w200.c_str(), w97.c_str()}, {}},
      {{w200.c_str(), w200.c_str(), w96.c_str(), ""}, {}},  // even an empty word adds its blank
  };
  for (const Case& c : cases) {
    Gate g;
    std::vector<const char*> argv = {"wlan0", "0"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    g.run(argv);
    EXPECT_EQ(g.sys.shelled, c.shelled) << c.words.size() << " words";
  }
}

TEST(LinkGate, WithoutTheInterfacesOrTheDelayNothingHappens) {
  for (std::vector<const char*> argv : {std::vector<const char*>{}, {"wlan0"}}) {
    Gate g;
    g.run(argv);
    EXPECT_THAT(g.sys.log, IsEmpty()) << argv.size();
  }
}

}  // namespace
}  // namespace box::wireless
