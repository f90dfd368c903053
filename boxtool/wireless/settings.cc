// Default wireless settings (-g, -h): lines appended to the settings file that
// the device's settings tools read.
#include "boxtool/wireless/settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace box::wireless {
namespace {

// Writes what it can of text; returns the bytes written. A write that takes
// part of the text is followed at once by the rest.
size_t write_all(Sys& sys, int fd, const char* text, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = sys.write(fd, text + done, size - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

// Cuts the first done bytes of line, which could not be followed by the rest,
// off the end of the file again. Half a line would be read as a setting of its
// own (a cut passphrase is still a passphrase) and would swallow the next line
// appended. Only when they are still the file's last bytes: a line another
// appender added after them is never touched.
void take_back(Sys& sys, int fd, const char* line, size_t done) {
  struct stat st;
  if (sys.stat(kSettingsFile, &st) != 0 || st.st_size < static_cast<off_t>(done)) return;
  const off_t start = st.st_size - static_cast<off_t>(done);
  Fd check(sys, sys.open(kSettingsFile, O_RDONLY));
  if (!check.ok() || sys.seek(check.get(), start) != start) return;
  char piece[64];
  for (size_t at = 0; at < done;) {
    const size_t want = done - at < sizeof piece ? done - at : sizeof piece;
    const ssize_t got = sys.read(check.get(), piece, want);
    if (got <= 0 || std::memcmp(piece, line + at, static_cast<size_t>(got)) != 0) return;
    at += static_cast<size_t>(got);
  }
  sys.ftruncate(fd, start);
}

// Appends "key=<prefix><value>\n" to the settings file: the whole line or
// none of it. It goes out in one write, so that neither the settings tools nor
// another appender ever meet half of it; the file is opened and closed for
// this line alone.
void append_line(Sys& sys, std::string_view key, std::string_view prefix, std::string_view value) {
  const size_t size = key.size() + 1 + prefix.size() + value.size() + 1;
  char* line = static_cast<char*>(std::malloc(size));
  if (line == nullptr) return;
  char* p = line;
  for (std::string_view part : {key, std::string_view("="), prefix, value, std::string_view("\n")}) {
    std::memcpy(p, part.data(), part.size());
    p += part.size();
  }
  Fd fd(sys, sys.open(kSettingsFile, O_WRONLY | O_APPEND | O_CREAT, 0666));
  if (fd.ok()) {  // a lost line is not reported
    const size_t done = write_all(sys, fd.get(), line, size);
    if (done != 0 && done < size) take_back(sys, fd.get(), line, done);
  }
  std::free(line);
}

// The settings file is made of lines: a value holding a line break would add
// lines of its own there and could set any other key.
bool holds_line_break(std::string_view value) { return value.find_first_of("\n\r") != std::string_view::npos; }

// Both lines of one value, or, for a value that would break the file's lines,
// nothing and one line to standard error. The value is not repeated there, as
// it may be a passphrase.
void append_pair(Sys& sys, const char* job, const char* first_key, const char* second_key, std::string_view prefix,
                 std::string_view value) {
  if (holds_line_break(prefix) || holds_line_break(value)) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s: line break in value\n", job);
    if (n > 0 && static_cast<size_t>(n) < sizeof text) sys.err(text, static_cast<size_t>(n));
    return;
  }
  append_line(sys, first_key, prefix, value);  // a lost first line does not stop the second
  append_line(sys, second_key, prefix, value);
}

// The seven characters before the last one. Only for a source value of eight
// characters or more with two or more after its first "=" do they end inside
// the value; nothing is cut from any other.
bool ssid_suffix(std::string_view source, std::string_view* suffix) {
  const size_t eq = source.find('=');
  if (eq == std::string_view::npos || source.size() < 8 || source.size() - eq - 1 < 2) return false;
  *suffix = std::string_view(source.data() + source.size() - 8, 7);
  return true;
}

}  // namespace

void change_default_SSID(Sys& sys, const Args& args) {
  const char* source = args.at(2);
  const char* prefix = args.at(3);
  if (source == nullptr || prefix == nullptr) return;
  std::string_view suffix;
  if (!ssid_suffix(source, &suffix)) return;
  append_pair(sys, "change_default_SSID", "DEF_WLAN0_SSID", "DEF_WLAN0_WSC_SSID", prefix, suffix);
}

void change_default_WPA_PW(Sys& sys, const Args& args) {
  const char* passphrase = args.at(2);
  if (passphrase == nullptr) return;
  append_pair(sys, "change_default_WPA_PW", "DEF_WLAN0_WPA_PSK", "DEF_WLAN0_WSC_PSK", "", passphrase);
}

}  // namespace box::wireless
