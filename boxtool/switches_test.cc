// Which switches are the endless loops, whose stop signals the program takes
// back at their defaults before the job runs.
#include "boxtool/switches.h"

#include <gtest/gtest.h>

#include <string>

namespace box {
namespace {

// Builds an argument list as main would get it. The strings are local copies because argv needs
// writable text.
bool resident_switch(const char* sw) {
  std::string program = "boxtool";
  // A null sw also becomes "", but the count of 1 below hides it, which keeps "no switch" apart
  // from an empty one.
  std::string first = sw == nullptr ? "" : sw;
  char* argv[] = {program.data(), first.data(), nullptr};
  return resident(Args{sw == nullptr ? 1 : 2, argv});
}

TEST(Switches, TheFourLoopsAreResidentAndNothingElse) {
  struct Case {
    const char* sw;
    bool resident;
  };
  // The false cases include near misses: "-3.1" and "-3 " begin with a resident switch, and "-cj"
  // joins two.
  constexpr Case kCases[] = {
      {.sw = "-3", .resident = true},    {.sw = "-f", .resident = true},
      {.sw = "-c", .resident = true},    {.sw = "-j", .resident = true},
      {.sw = "-3.1", .resident = false}, {.sw = "-2", .resident = false},
      {.sw = "-m", .resident = false},   {.sw = "-e", .resident = false},
      {.sw = "-o", .resident = false},   {.sw = "-d", .resident = false},
      {.sw = "-rb", .resident = false},  {.sw = "-b2d", .resident = false},
      {.sw = "-3 ", .resident = false},  {.sw = "-cj", .resident = false},
      {.sw = "", .resident = false},     {.sw = nullptr, .resident = false},
  };
  for (const Case& c : kCases) {
    // Streaming a null const char* is undefined, so the message names that case itself.
    EXPECT_EQ(resident_switch(c.sw), c.resident) << (c.sw == nullptr ? "(no switch)" : c.sw);
  }
}

}  // namespace
}  // namespace box
