// Fuzzes cardkick's argument handling: any argument vector ends in a usage
// error or one open, and nothing is sent unless the open succeeded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cardkick/cardkick.h"
#include "tests/fuzz/fuzz.h"

namespace {
// At namespace scope because the captureless lambdas in kIo can reach them only there; they
// outlive one input, so each run zeroes the counts.
int opens = 0, sends = 0, closes = 0;
bool open_fails = false;
const cardkick::Io kIo = {
    [](const char*, int) {
      ++opens;
      return open_fails ? -1 : 5;
    },
    [](int, cardkick::Record* r) {
      ++sends;
      if (r->inlen != 0 || r->outlen != 0) std::abort();
      return 0;
    },
    [](int) {
      ++closes;
      return 0;
    },
    [](const char*) {},
    [](const char*) {},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  // The low bit of the first byte picks the outcome: 0x03 makes open return -1, 0x02 makes it
  // return 5.
  open_fails = in.take<uint8_t>() & 1;
  std::vector<std::string> args = {"cardkick"};
  while (!in.empty() && args.size() < 16) args.push_back(in.text());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not grow or change from here on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  opens = sends = closes = 0;
  const int status = cardkick::run(kIo, static_cast<int>(args.size()), argv.data());
  if (status != 0 && status != 1) std::abort();
  // No open at all passes as a usage error; one that succeeds must bring exactly two sends and one
  // close.
  if (opens > 1 || (open_fails && sends != 0) || (!open_fails && opens == 1 && (sends != 2 || closes != 1))) std::abort();
  return 0;
}
