// The wireless link gate (-1): runs a caller's command only while none of the
// named wireless interfaces is connected.
#pragma once

#include "boxtool/shared.h"

struct iwreq;  // <linux/wireless.h>

namespace box::wireless {

// The wireless driver's own request for the link state of an interface. It
// answers with a 44-byte record whose first byte is the state; no kernel
// header names it.
inline constexpr unsigned long kLinkStateRequest = 0x8B37;
inline constexpr size_t kLinkStateSize = 44;
inline constexpr unsigned char kConnected = 4;  // first byte of the record

// The longest joined command line; the words are joined in a 500-byte buffer.
inline constexpr size_t kCommandMax = 499;

// Puts the interface name into the record's 16-byte name field (zero-filled
// after a shorter name, cut without a terminator at 16) and issues request on
// the socket with the record. Returns the ioctl's result, negative on failure.
int iw_get_ext(Sys& sys, int sock, const char* name, unsigned long request, iwreq* wrq);

// -1 IFACES DELAY WORD...: after DELAY seconds, asks the link state of each of
// the one or two interfaces in IFACES ("wlan0" or "wlan0_wlan1", split at the
// first "_"); unless one is connected, hands the words, each followed by one
// blank, to the shell. Always 0.
int getWlBssInfo(Sys& sys, const Args& args);

}  // namespace box::wireless
