// Process lookup: the id of a running program, from the ps listing or from the
// kernel's process names, and the -d switch that prints it.
#include "boxtool/websup/lookup.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace box::websup {
namespace {

constexpr const char* kListing = "/var/ps";

// An optional sign and the digits that follow, as atoi reads them but without
// skipping anything first; 0 when the text does not begin with a number. Ids
// beyond 32 bits are no process of this box: they saturate instead of wrapping.
int32_t leading_number(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > std::numeric_limits<int32_t>::max()) {
      return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// The number of a listing line's first word. Only the blank separates words in
// ps output, so a tab or the line feed is part of the word.
int32_t first_word_number(const char* line) {
  while (*line == ' ') ++line;
  return leading_number(line);
}

// The second white-space separated word of a line, as "%*s %s" takes it.
std::string_view second_word(const char* line) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (*line != '\0' && blank(*line)) ++line;
  while (*line != '\0' && !blank(*line)) ++line;
  while (*line != '\0' && blank(*line)) ++line;
  const char* end = line;
  while (*end != '\0' && !blank(*end)) ++end;
  return {line, static_cast<size_t>(end - line)};
}

}  // namespace

int32_t find_pid(Sys& sys, const char* pattern) {
  sys.shell("ps>/var/ps");
  Fd fd(sys, sys.open(kListing, O_RDONLY));
  if (!fd.ok()) return 0;
  LineReader lines(sys, fd.get());
  char line[150];
  int32_t pid = 0;
  while (pid == 0 && lines.next(line, sizeof line)) {
    if (std::strstr(line, pattern) != nullptr) pid = first_word_number(line);
  }
  return pid;
}

int32_t find_pid_by_name(Sys& sys, const char* name) {
  Sys::Dir proc = sys.opendir("/proc");
  if (proc == nullptr) {
    print(sys, "Cannot open /proc");
    return 0;
  }
  const std::string_view wanted = name;
  bool found = false;
  int32_t pid = 0;
  Entry entry;
  while (!found && sys.readdir(proc, &entry)) {
    if (!std::isdigit(static_cast<unsigned char>(entry.name[0]))) continue;
    char path[64];
    const int n = std::snprintf(path, sizeof path, "/proc/%s/status", entry.name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
    Fd fd(sys, sys.open(path, O_RDONLY));
    if (!fd.ok()) continue;  // the process ended meanwhile
    LineReader lines(sys, fd.get());
    char first[50];
    if (!lines.next(first, 49)) continue;
    fd.close();
    // The first line is "Name:\t<the kernel's short name>"; a line of one word
    // names nothing, not even the empty name.
    const std::string_view word = second_word(first);
    if (!word.empty() && word == wanted) {
      found = true;
      pid = leading_number(entry.name);
    }
  }
  sys.closedir(proc);
  if (found) return pid;
  return wanted == "init" ? 1 : 0;
}

void find_pid_job(Sys& sys, const Args& args) {
  const char* pattern = args.at(2);
  if (pattern == nullptr) return;
  print(sys, "%s PID:%u\n", pattern, static_cast<unsigned>(find_pid(sys, pattern)));
}

}  // namespace box::websup
