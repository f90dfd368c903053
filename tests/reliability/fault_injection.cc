// Fault injection through the platform: learns a job's calls, then fails each
// of them once in turn, and writes the table of what came of it.
#include "tests/reliability/fault_injection.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace box::test {
namespace {

// A run that makes this many calls goes round and round.
constexpr size_t kMostCalls = 200000;

// kNone and kShort both fall to the default 0, which the fault hook also returns for a call it
// leaves alone. A short transfer is therefore no error here: the cut hook set in arm() does it by
// lowering the byte count.
int errno_of(Fault fault) {
  switch (fault) {
    case Fault::kNoMemory: return ENOMEM;
    case Fault::kIo: return EIO;
    case Fault::kInterrupted: return EINTR;
    case Fault::kNoEntry: return ENOENT;
    case Fault::kNoDescriptors: return EMFILE;
    case Fault::kNoProcess: return EAGAIN;
    case Fault::kNoSpace: return ENOSPC;
    default: return 0;
  }
}

// One call the job made, and the bytes it would have moved (reads, writes).
struct Call {
  std::string op, path;
  size_t moves = 0;
};

// Counts the run's calls through the fake's hooks, records them when asked,
// and fails the one the shot names.
void arm(Run& run, const Shot& shot, std::vector<Call>* seen) {
  // Counting starts here, after the world is built, so call 0 is the job's own first call. The
  // hooks hold the run by reference and must not outlive it; the shot is copied, so a temporary
  // Shot{} will do.
  run.calls = 0;
  run.sys.fault = [&run, shot, seen](const std::string& op, const std::string& path) {
    const size_t at = run.calls++;
    // The count is already raised, so 200000 calls pass and the next one aborts the whole program.
    // A job that retries a failed call forever ends here instead of hanging the test.
    if (run.calls > kMostCalls) {
      std::fprintf(stderr, "a run of %zu calls does not end\n", kMostCalls);
      std::abort();
    }
    if (seen != nullptr) seen->push_back(Call{op, path, 0});
    if (!shot.any() || at != shot.at) return 0;
    // Up to the failing call, the run goes the way the run without a fault went.
    EXPECT_EQ(op + " " + path, shot.op + " " + shot.path) << "call " << at;
    return errno_of(shot.fault);
  };
  run.sys.cut = [&run, shot, seen](const std::string&, const std::string&, size_t count) {
    // The byte count belongs to the call recorded last. A call that never gets here keeps moves at
    // 0, and inject() then skips the short fault for it.
    if (seen != nullptr && !seen->empty()) seen->back().moves = count;
    // The fault hook has already counted the current call, hence the + 1: for shot.at 4, calls
    // stands at 5 while call 4 runs. Half is rounded down, so 5 bytes become 2 and a single byte
    // becomes 0.
    return shot.fault == Fault::kShort && run.calls == shot.at + 1 ? count / 2 : count;
  };
}

void disarm(Run& run) {
  run.sys.fault = nullptr;
  run.sys.cut = nullptr;
}

// Call this after disarm(), so that whatever the judge asks of the fake is neither counted nor
// failed. The check for open handles applies to every job, whatever its own judge looks at.
Row judged(const Job& job, Run& run, const Shot& shot) {
  Row row{job.name, shot, {}};
  job.judge(run, shot, row.verdict);
  const size_t open = run.sys.open_handles();
  row.verdict.expect(open == 0, std::to_string(open) + " handles left open");
  return row;
}

// What a run did, or tried to do, that can't be taken back: mounts released,
// processes signalled, files and folders removed. A try counts whether or
// not the call then failed: the decision was made.
struct Marks {
  std::set<std::string> released, signalled, gone;
};

Marks marks_of(Run& run, const std::vector<std::string>& before) {
  Marks m;
  for (const std::vector<std::string>& argv : run.sys.spawned) {
    if (argv.size() == 3 && argv[0] == "usbmount" && argv[1] == "vorlank_umount") m.released.insert(argv[2]);
  }
  for (const std::string& c : run.sys.shelled) {
    if (c.rfind("kill", 0) == 0) m.signalled.insert(c);
  }
  for (const std::string& line : run.sys.log) {
    for (const char* op : {"unlink ", "rmdir "}) {
      if (line.rfind(op, 0) == 0 && line.find(" -> ") == std::string::npos) m.gone.insert(line.substr(std::strlen(op)));
    }
  }
  // This catches files that vanished without an unlink in the log. The list from files_under()
  // holds no folders, so a removed folder shows only through its rmdir line above.
  for (const std::string& f : before) {
    if (!run.sys.exists(f)) m.gone.insert(f);
  }
  return m;
}

// What of a is not in b, joined by blanks.
std::string beyond(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string out;
  for (const std::string& x : a) {
    if (!b.count(x)) out += (out.empty() ? "" : " ") + x;
  }
  return out;
}

}  // namespace

// Unlike inject(), this makes the fault last: call number at and those after it fail, as when
// memory or descriptors stay exhausted. The job's judge is not asked. A run is measured against
// the marks of the run without a fault: it may do less, but nothing irreversible beyond that.
std::vector<Row> exhaust(const Job& job) {
  std::vector<Row> rows;
  std::vector<Call> calls;
  Marks clean;
  {
    auto run = std::make_unique<Run>();
    job.world(*run);
    const std::vector<std::string> before = files_under(run->sys, "/");
    arm(*run, Shot{}, &calls);
    job.run(*run);
    disarm(*run);
    clean = marks_of(*run, before);
  }
  for (size_t at = 0; at < calls.size(); ++at) {
    for (Fault fault : {Fault::kNoMemory, Fault::kNoDescriptors, Fault::kNoProcess, Fault::kNoSpace}) {
      const bool forks_only = fault == Fault::kNoProcess;
      // With only forks failing, a start at another call would give the same run as a start at the
      // next fork. For open, read, spawn just call 2 is tried.
      if (forks_only && calls[at].op != "shell" && calls[at].op != "spawn") continue;
      const Shot shot{fault, at, calls[at].op, calls[at].path};
      auto run = std::make_unique<Run>();
      job.world(*run);
      const std::vector<std::string> before = files_under(run->sys, "/");
      run->calls = 0;
      const int err = errno_of(fault);
      Run& r = *run;
      run->sys.fault = [&r, at, err, forks_only](const std::string& op, const std::string&) {
        const size_t n = r.calls++;
        if (r.calls > kMostCalls) {
          std::fprintf(stderr, "a run of %zu calls does not end\n", kMostCalls);
          std::abort();
        }
        // Calls before the chosen one succeed, so the run reaches it as the clean run did. For
        // kNoProcess the later calls that start no program go on succeeding too.
        if (n < at || (forks_only && op != "shell" && op != "spawn")) return 0;
        return err;
      };
      job.run(*run);
      disarm(*run);
      const Marks m = marks_of(*run, before);
      Row row{job.name, shot, {}};
      row.verdict.says("from this call on");
      // If the clean run released sda1, a run that releases nothing passes, while one that
      // releases sda1 and sdb1 is reported with "released sdb1".
      const std::string released = beyond(m.released, clean.released);
      const std::string signalled = beyond(m.signalled, clean.signalled);
      const std::string gone = beyond(m.gone, clean.gone);
      row.verdict.expect(released.empty(), "released " + released);
      row.verdict.expect(signalled.empty(), "signalled: " + signalled);
      row.verdict.expect(gone.empty(), "removed " + gone);
      const size_t open = run->sys.open_handles();
      row.verdict.expect(open == 0, std::to_string(open) + " handles left open");
      rows.push_back(row);
    }
  }
  return rows;
}

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::kNone: return "-";
    case Fault::kNoMemory: return "ENOMEM";
    case Fault::kIo: return "EIO";
    case Fault::kInterrupted: return "EINTR";
    case Fault::kNoEntry: return "ENOENT";
    case Fault::kShort: return "short";
    case Fault::kNoDescriptors: return "EMFILE";
    case Fault::kNoProcess: return "EAGAIN";
    case Fault::kNoSpace: return "ENOSPC";
  }
  return "?";
}

// An empty path matches any path; otherwise path and operation must match exactly. A shot without
// a fault never hits.
bool Shot::hit(std::initializer_list<const char*> ops, const std::string& on) const {
  if (!any() || (!on.empty() && path != on)) return false;
  for (const char* o : ops) {
    if (op == o) return true;
  }
  return false;
}

std::vector<Row> inject(const Job& job) {
  std::vector<Row> rows;
  std::vector<Call> calls;
  {
    auto run = std::make_unique<Run>();
    job.world(*run);
    arm(*run, Shot{}, &calls);
    job.run(*run);
    disarm(*run);
    // The run without a fault is judged as well and comes first, so a job that is wrong by itself
    // shows up before any injected fault.
    rows.push_back(judged(job, *run, Shot{}));
  }
  for (size_t at = 0; at < calls.size(); ++at) {
    for (Fault fault : kFaults) {
      // Only a read or a write that would move bytes can come up short.
      if (fault == Fault::kShort && calls[at].moves == 0) continue;
      // Only a call that starts a program forks.
      if (fault == Fault::kNoProcess && calls[at].op != "shell" && calls[at].op != "spawn") continue;
      const Shot shot{fault, at, calls[at].op, calls[at].path};
      // Each shot gets a fresh world, so nothing a failed run left behind can shift the call
      // numbers of the next.
      auto run = std::make_unique<Run>();
      job.world(*run);
      arm(*run, shot, nullptr);
      job.run(*run);
      disarm(*run);
      rows.push_back(judged(job, *run, shot));
    }
  }
  return rows;
}

std::string shown(const std::string& text, size_t max) {
  std::string out;
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and turn
  // into dots.
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += '.';
    } else {
      out += c;
    }
  }
  // max must be at least 3, or max - 3 wraps around. With 34, a text of 40 characters keeps 31 and
  // gains three dots.
  if (out.size() > max) out = out.substr(0, max - 3) + "...";
  return out;
}

std::string table(const std::vector<Row>& rows) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%-22s %4s  %-9s %-34s %-7s %s\n", "job", "call", "op", "path", "fault", "outcome");
  out += line;
  for (const Row& r : rows) {
    const std::string at = r.shot.any() ? std::to_string(r.shot.at) : "-";
    std::snprintf(line, sizeof line, "%-22s %4s  %-9s %-34s %-7s %s", r.job.c_str(), at.c_str(),
                  r.shot.any() ? r.shot.op.c_str() : "(none)", shown(r.shot.path.empty() ? "-" : r.shot.path, 34).c_str(),
                  fault_name(r.shot.fault), r.verdict.outcome.c_str());
    out += line;
    // Complaints and the line feed are appended outside the fixed buffer, so a long row may lose
    // its tail but never its complaints or its line end.
    for (const std::string& w : r.verdict.wrong) out += "  WRONG: " + w;
    out += "\n";
  }
  return out;
}

std::string summary(const std::vector<Row>& rows) {
  struct PerJob {
    std::set<size_t> sites;
    size_t runs = 0, wrong = 0;
    std::map<std::string, size_t> outcomes;
  };
  // The map sorts by name; this list keeps the jobs in the order in which their rows first appear.
  std::vector<std::string> order;
  std::map<std::string, PerJob> jobs;
  for (const Row& r : rows) {
    if (!jobs.count(r.job)) order.push_back(r.job);
    PerJob& j = jobs[r.job];
    if (r.shot.any()) {
      // Several faults at one call make one site: three at call 4 and two at call 7 count as 2
      // calls and 5 runs.
      j.sites.insert(r.shot.at);
      ++j.runs;
    }
    // This counts rows, not complaints, and includes the row without a fault, which is not among
    // the runs.
    j.wrong += !r.verdict.wrong.empty();
    ++j.outcomes[r.verdict.outcome];
  }
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%-22s %6s %6s %9s %6s\n", "job", "calls", "runs", "outcomes", "wrong");
  out += line;
  size_t sites = 0, runs = 0, wrong = 0;
  for (const std::string& name : order) {
    const PerJob& j = jobs[name];
    std::snprintf(line, sizeof line, "%-22s %6zu %6zu %9zu %6zu\n", name.c_str(), j.sites.size(), j.runs,
                  j.outcomes.size(), j.wrong);
    out += line;
    sites += j.sites.size();
    runs += j.runs;
    wrong += j.wrong;
  }
  std::snprintf(line, sizeof line, "%-22s %6zu %6zu %9s %6zu\n", "all jobs", sites, runs, "", wrong);
  out += line;
  return out;
}

std::vector<std::string> files_under(FakeSys& sys, const std::string& folder) {
  std::vector<std::string> out;
  Sys::Dir dir = sys.opendir(folder.c_str());
  // A folder that can't be opened gives the same empty list as an empty one.
  if (dir == nullptr) return out;
  std::vector<std::pair<std::string, unsigned char>> entries;
  Entry e;
  while (sys.readdir(dir, &e)) {
    const std::string name = e.name;
    if (name != "." && name != "..") entries.emplace_back(name, e.type);
  }
  // The folder is read to its end and closed before descending, so the walk holds one handle at a
  // time, however deep the tree.
  sys.closedir(dir);
  for (const auto& [name, type] : entries) {
    const std::string path = folder + "/" + name;
    if (type == DT_DIR) {
      for (const std::string& f : files_under(sys, path)) out.push_back(f);
    } else {
      out.push_back(path);
    }
  }
  return out;
}

}  // namespace box::test
