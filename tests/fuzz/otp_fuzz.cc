// Fuzzes -9: whatever the operands, /proc/OTP receives one whole 60-byte
// record or nothing, its fields terminated and zero after the terminator, and
// its command word the operand itself, never a cut one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boxtool/flash/otp.h"
#include "tests/fake_sys.h"
#include "tests/fuzz/fuzz.h"

namespace {
void expect_field(const char* field, size_t size) {
  const char* end = static_cast<const char*>(std::memchr(field, 0, size));
  if (end == nullptr) std::abort();
  for (const char* p = end; p < field + size; ++p) {
    if (*p != 0) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  const std::string uptime = in.text();
  auto a = in.args("-9", 4);
  box::test::FakeSys sys;
  sys.file("/proc/OTP");
  sys.file("/proc/uptime", uptime);
  box::flash::OTP_cmd(sys, box::Args{a.argc(), a.argv()});
  const std::string written = sys.content("/proc/OTP");
  if (!written.empty()) {
    if (written.size() != sizeof(box::flash::OtpRecord)) std::abort();
    box::flash::OtpRecord record;
    std::memcpy(&record, written.data(), sizeof record);
    expect_field(record.command, sizeof record.command);
    expect_field(record.argument, sizeof record.argument);
    if (a.words.size() < 3 || a.words[2] != record.command) std::abort();
  }
  if (sys.open_handles() != 0) std::abort();
  return 0;
}
