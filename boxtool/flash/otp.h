// The flash flush and the OTP driver's command records: requests handed straight to the kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boxtool/shared.h"

namespace box::flash {

// What the OTP driver takes in one write: two zero-terminated texts in fixed
// fields, zero after each terminator.
struct OtpRecord {
  char command[10];   // at most 9 characters
  char argument[50];  // at most 49 characters
};
static_assert(sizeof(OtpRecord) == 60, "the driver takes 60-byte records");
static_assert(offsetof(OtpRecord, argument) == 10, "the argument follows the command word");

inline constexpr const char* kOtpEntry = "/proc/OTP";

// Asks the kernel to write out the block device's buffered data.
void flash(Sys& sys, const char* path);

// Builds the record of argv[2] (set, chk, time or any word) and its operands
// and writes it to /proc/OTP.
void OTP_cmd(Sys& sys, const Args& args);

void flush_job(Sys& sys, const Args& args);  // -8
void otp_job(Sys& sys, const Args& args);    // -9

}  // namespace box::flash
