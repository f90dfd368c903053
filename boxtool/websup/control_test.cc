// The close-files request: which names are sent, the exact bytes, and the
// quiet end of every failure.
#include "boxtool/websup/control.h"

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

// Runs -i with the operands and a webs that accepts; returns what it received.
std::string send(test::FakeSys& sys, std::vector<const char*> argv) {
  // The program name and the switch take positions 0 and 1, so the first operand lands at position
  // 2, where close_webs_files reads the name.
  argv.insert(argv.begin(), {"boxtool", "-i"});
  sys.on_connect = [](test::FakeSys::Socket&) { return 0; };
  close_webs_files(sys, Args{static_cast<int>(argv.size()), const_cast<char* const*>(argv.data())});
  EXPECT_EQ(sys.open_handles(), 0u);
  EXPECT_EQ(sys.output, "");
  // A refused name returns before a socket is made; the marker keeps that apart from a socket that
  // was opened but got no bytes.
  return sys.sockets.empty() ? std::string("(nothing)") : sys.sockets[0].sent;
}

std::string request(const std::string& name) {
  return "GET /WEBS_FILES_CLOSE." + name + ".vorlankcmd HTTP/1.1\r\n\r\n";
}

TEST(CloseFiles, SendsOneRequestWithoutAZeroByteAndHangsUp) {
  test::FakeSys sys;
  EXPECT_EQ(send(sys, {"sda1"}), "GET /WEBS_FILES_CLOSE.sda1.vorlankcmd HTTP/1.1\r\n\r\n");
  // The write counts the 46 fixed characters and the 4 of sda1, so 50; a terminator sent along
  // would make it 51.
  EXPECT_THAT(sys.log, ElementsAre("socket", "connect 127.0.0.1:80", "write 127.0.0.1:80 50", "close 127.0.0.1:80"));
  EXPECT_EQ(sys.sockets[0].type, SOCK_STREAM);
  EXPECT_THAT(sys.sockets[0].options, IsEmpty());  // no connect time-out
}

TEST(CloseFiles, WhichNamesAreSent) {
  const std::string longest(81, 'n');
  const std::string too_long(82, 'n');
  struct Case {
    std::vector<const char*> operands;
    std::string received;
  };
  // Bytes above 0x7f pass because fits_request compares them as unsigned; as negative chars they
  // would count as below the blank. The empty name passes too: the loop ends at once and the
  // request has 46 characters.
  const Case cases[] = {
      {{"abcd", "extra"}, request("abcd")},
      {{longest.c_str()}, request(longest)},
      {{"usb/sda1.x"}, request("usb/sda1.x")},  // unchanged, dots and slashes too
      {{"Fotos\xc3\xa4"}, request("Fotos\xc3\xa4")},
      {{""}, request("")},
      {{}, "(nothing)"},
      {{too_long.c_str()}, "(nothing)"},
      {{"a b"}, "(nothing)"},
      {{"a\tb"}, "(nothing)"},
      {{"ab\r\nHost: x"}, "(nothing)"},
      {{"ab\n"}, "(nothing)"},
      {{"\x7f"}, "(nothing)"},
      {{"\x1b[0m"}, "(nothing)"},
  };
  for (const Case& c : cases) {
    test::FakeSys sys;
    const std::string what = c.operands.empty() ? "(no name)" : c.operands[0];
    EXPECT_EQ(send(sys, c.operands), c.received) << what;
    if (c.received == "(nothing)") {
      // An empty log shows that the name is checked before the socket is asked for, so webs sees
      // not even a connection.
      EXPECT_THAT(sys.log, IsEmpty()) << what;
    }
  }
  // With its terminator the longest request fills the 128-byte buffer exactly, so snprintf cuts
  // nothing.
  EXPECT_EQ(request(longest).size(), 127u);
}

TEST(CloseFiles, NothingListensOrNoSocket) {
  test::FakeSys refused;  // connect refused by default
  const char* argv[] = {"boxtool", "-i", "sda1"};
  EXPECT_EQ(close_webs_files(refused, Args{3, const_cast<char* const*>(argv)}), -1);
  EXPECT_THAT(refused.log, ElementsAre("socket", "connect 127.0.0.1:80", "close 127.0.0.1:80"));
  EXPECT_EQ(refused.sockets.at(0).sent, "");
  EXPECT_EQ(refused.output, "");

  test::FakeSys no_socket;
  no_socket.socket_errno = ENFILE;
  EXPECT_EQ(close_webs_files(no_socket, Args{3, const_cast<char* const*>(argv)}), -1);
  // With no descriptor, the test of sock.ok() stops before the connect, and there is nothing to
  // close.
  EXPECT_THAT(no_socket.log, ElementsAre("socket"));
  EXPECT_EQ(no_socket.output, "");
  EXPECT_EQ(no_socket.open_handles(), 0u);
}

}  // namespace
}  // namespace box::websup
