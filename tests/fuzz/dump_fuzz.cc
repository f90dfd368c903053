// Fuzzes the hex dump over arbitrary ranges, lengths, flags and strides
// within a buffer: it must end and never read outside the range.
#include <cstdint>
#include <vector>

#include "boxtool/dump.h"
#include "tests/fake_sys.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  const auto from = in.take<uint16_t>();
  const auto to = in.take<uint16_t>();
  const auto length = in.take<int32_t>();
  const auto flags = in.take<uint8_t>();
  const auto stride = in.take<int32_t>();
  const auto give_end = in.take<uint8_t>();
  const std::string bytes = in.rest();
  // The range lies inside a copy of exactly the bytes, so ASan sees any stray read.
  std::vector<unsigned char> buf(bytes.begin(), bytes.end());
  if (buf.empty()) return 0;
  const size_t a = from % buf.size();
  const size_t b = to % (buf.size() + 1);
  box::test::FakeSys sys;
  if (give_end & 1) {
    box::dump_h(sys, "fuzz", buf.data() + a, buf.data() + b, length, flags, stride);
  } else {
    // Without an end the dump reads length bytes (32 for 0): keep that inside.
    const int32_t n = static_cast<int32_t>(buf.size() - a);
    const int32_t len = length > 0 ? length % (n + 1) : length;
    if (len == 0 && n < 32) return 0;
    box::dump_h(sys, "fuzz", buf.data() + a, nullptr, len, flags, stride);
  }
  return 0;
}
