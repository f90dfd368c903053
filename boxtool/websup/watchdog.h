// The web server watchdogs: -c probes webs and restarts it when it stops
// answering, -j starts it when it is not running, -o restarts it by its pid file.
#pragma once

#include <array>
#include <cstdint>

#include "boxtool/shared.h"

namespace box::websup {

// Silent probes allowed after a reply or a restart: the sixth restarts webs.
inline constexpr uint8_t kMisses = 5;

// What the health watchdog keeps for its whole life.
struct HealthWatch {
  uint8_t misses = kMisses;
  std::array<char, 1024> work{};  // the reply, then the restart command
};

// One probe of the health watchdog, with its pauses (about 4 seconds, 15 with
// a restart, 1 when the socket can't be had, 6 when the connect times out).
void chk_web_cycle(Sys& sys, HealthWatch& watch);
[[noreturn]] void chk_web(Sys& sys, const Args& args);  // -c

// One check of the presence watchdog and its 5-second pause.
void chk_web_isExist_cycle(Sys& sys);
[[noreturn]] void chk_web_isExist(Sys& sys, const Args& args);  // -j

// Restarts webs when its pid file names a plausible process (2 or more).
int reinit_webs(Sys& sys);  // -o

}  // namespace box::websup
