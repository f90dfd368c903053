// Default wireless settings (-g, -h): lines appended to the settings file that
// the device's settings tools read.
#pragma once

#include "boxtool/shared.h"

namespace box::wireless {

inline constexpr const char* kSettingsFile = "/var/mibSetting";

// -g SOURCE PREFIX: appends DEF_WLAN0_SSID and DEF_WLAN0_WSC_SSID lines whose
// value is the prefix followed by a suffix cut out of the source value: the
// seven characters before its last one. The source value must hold an "="
// with at least two characters after it and have at least eight characters;
// for any other, nothing is written.
void change_default_SSID(Sys& sys, const Args& args);

// -h PASSPHRASE: appends DEF_WLAN0_WPA_PSK and DEF_WLAN0_WSC_PSK lines whose
// value is the passphrase.
void change_default_WPA_PW(Sys& sys, const Args& args);

}  // namespace box::wireless
