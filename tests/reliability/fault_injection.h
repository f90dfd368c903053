// Fault injection through the platform: a job is run once on a fake box to
// learn the calls it makes, then once more per call and fault, with that one
// call failing (ENOMEM, EIO, EINTR, ENOENT, EMFILE, ENOSPC; EAGAIN where a
// program is started) or coming up short (reads and writes), and a judge says
// what came of each run and what it must not do.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "boxtool/websup/watchdog.h"
#include "tests/fake_sys.h"

namespace box::test {

// kNoProcess is the fork that the process limit refuses: it hits only the
// calls that start a program.
enum class Fault { kNone, kNoMemory, kIo, kInterrupted, kNoEntry, kShort, kNoDescriptors, kNoProcess, kNoSpace };
inline constexpr Fault kFaults[] = {Fault::kNoMemory,       Fault::kIo,        Fault::kInterrupted,
                                    Fault::kNoEntry,        Fault::kShort,     Fault::kNoDescriptors,
                                    Fault::kNoProcess,      Fault::kNoSpace};
const char* fault_name(Fault fault);

// The fault of one run: which call (by its place in the run) and what it did.
struct Shot {
  Fault fault = Fault::kNone;
  size_t at = 0;
  std::string op, path;

  bool any() const { return fault != Fault::kNone; }
  // The fault hit one of these calls (on this path, when one is given).
  bool hit(std::initializer_list<const char*> ops, const std::string& on = "") const;
  bool hit_path(const std::string& prefix) const { return any() && path.compare(0, prefix.size(), prefix) == 0; }
  bool says_gone() const { return fault == Fault::kNoEntry; }
  // The box ran short of memory, descriptors, processes or space: no word on
  // a medium or a server, and nothing may be decided on it.
  bool exhausted() const {
    return fault == Fault::kNoMemory || fault == Fault::kNoDescriptors || fault == Fault::kNoProcess ||
           fault == Fault::kNoSpace;
  }
};

// One run of a job: the fake box and what the job keeps across its cycles.
struct Run {
  FakeSys sys;
  websup::HealthWatch watch;
  std::string notes;     // what the box's hooks saw happen
  std::string released;  // the folders usbmount was given
  size_t calls = 0;
};

// What a judge made of a run: the outcome in a few words, and everything the
// job did that it must not.
struct Verdict {
  std::string outcome;
  std::vector<std::string> wrong;
  void says(const std::string& what) { outcome += (outcome.empty() ? "" : ", ") + what; }
  void expect(bool ok, const std::string& what) {
    if (!ok) wrong.push_back(what);
  }
};

struct Job {
  std::string name;
  std::function<void(Run&)> world;  // the box before the run
  std::function<void(Run&)> run;    // the job once, or one cycle of a loop
  std::function<void(Run&, const Shot&, Verdict&)> judge;
};

// One line of the table.
struct Row {
  std::string job;
  Shot shot;
  Verdict verdict;
};

// Runs the job without a fault and then once per call and fault; a run that
// leaves a handle open is wrong whatever the judge says.
std::vector<Row> inject(const Job& job);

// A box that stays short of memory, descriptors, processes or space: the job
// is run once per call and kind, every call from that one on failing so
// (EAGAIN: every program start from there on). Whatever else comes of it, the
// run may release no mount, signal no process and remove no file that the
// run without a fault did not.
std::vector<Row> exhaust(const Job& job);

// The table as text, and a line per job: call sites, runs, outcomes, wrongs.
std::string table(const std::vector<Row>& rows);
std::string summary(const std::vector<Row>& rows);

// Every file under a folder of the fake (links not followed), for judges.
std::vector<std::string> files_under(FakeSys& sys, const std::string& folder);

// Text shown in the table: line feeds as \n, cut after max characters.
std::string shown(const std::string& text, size_t max = 48);

}  // namespace box::test
