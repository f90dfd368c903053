// The medium pulled in the middle of -m: after N entries of the walk (or N
// calls on the medium), every call under the medium's folder fails with I/O
// errors and "no such device", as a card does that leaves its slot. For every
// N over a small tree: no thumbnail is removed, or made, because the medium
// vanished; nothing is left open, and the walk ends at once. With
// BOX_FAULT_TABLE set, a line of figures per way of vanishing is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boxtool/switches.h"
#include "tests/fake_tools.h"
#include "boxtool/thumbnail/part_file.h"
#include "tests/fake_sys.h"

namespace box::test {
namespace {

using V = std::vector<std::string>;

bool on_medium(const std::string& path) { return path == "/m" || path.rfind("/m/", 0) == 0; }

// Thumbnails whose source stays on the medium, and orphans.
const V kKept = {"/m/.thumbnail/a.jpg",         "/m/.thumbnail/doc.JPG",     "/m/.thumbnail/Report.JPG",
                 "/m/sub/.thumbnail/c.JPG",     "/m/sub/deep/.thumbnail/e.jpg"};
const V kPulledOrphans = {"/m/.thumbnail/gone.jpg", "/m/sub/.thumbnail/old.JPG", "/m/sub/deep/.thumbnail/x.JPEG"};

void card(FakeSys& sys) {
  thumb::test::fake_tools(sys);
  for (const std::string& t : kKept) sys.file(t, "made before");
  for (const std::string& t : kPulledOrphans) sys.file(t, "orphan");
  sys.file("/m/a.jpg", "exif");
  sys.file("/m/b.jpg", "exif");  // no thumbnail yet
  sys.file("/m/doc.pdf", "exif");
  sys.file("/m/Report.Pdf", "exif");  // found only by looking through the folder
  sys.file("/m/notes.txt");
  sys.file("/m/sub/c.JPG", "exif");
  sys.file("/m/sub/deep/e.jpg", "exif");
  sys.file("/m/sub/deep/f.jpeg", "exif");  // no thumbnail yet
}

enum class Errors { kIo, kNoDevice, kMixed };
const char* name(Errors e) { return e == Errors::kIo ? "EIO" : e == Errors::kNoDevice ? "ENODEV" : "ENODEV+EIO"; }

int error_of(Errors e, const std::string& op) {
  if (e == Errors::kIo) return EIO;
  if (e == Errors::kNoDevice) return ENODEV;
  // The slot's device is gone for new lookups; what was open reads EIO.
  return op == "open" || op == "opendir" || op == "stat" || op == "mkdir" ? ENODEV : EIO;
}

struct Pull {
  bool by_entries;  // N counts the entries the walk was given; else every call on the medium
  size_t n;
  Errors errors;
};

struct Outcome {
  size_t entries = 0, calls = 0;   // before the medium vanished
  size_t after = 0;                // calls on the medium after it vanished
  bool vanished = false;
  V unlinked, jhead_after;         // every removal tried; jhead runs once it was gone
  size_t orphans_removed = 0;
};

Outcome pulled_run(const Pull& pull) {
  FakeSys sys;
  card(sys);
  Outcome out;
  sys.fault = [&](const std::string& op, const std::string& path) {
    if (!on_medium(path)) return 0;
    if (!out.vanished) {
      const size_t counted = pull.by_entries ? out.entries : out.calls;
      if (counted == pull.n && (!pull.by_entries || op == "readdir")) {
        out.vanished = true;
      } else {
        out.entries += op == "readdir";
        ++out.calls;
        return 0;
      }
    }
    ++out.after;
    return error_of(pull.errors, op);
  };
  // The tools find no medium either.
  auto tools = sys.on_spawn;
  sys.on_spawn = [&](const V& argv) {
    const bool touches = std::any_of(argv.begin(), argv.end(), on_medium);
    if (out.vanished && touches) {
      out.jhead_after.push_back(argv[1] + " " + argv[2]);
      return 1 << 8;
    }
    return tools(argv);
  };
  const char* argv[] = {"boxtool", "-m", "/m"};
  dispatch(sys, Args{3, const_cast<char* const*>(argv)});
  sys.fault = nullptr;
  for (const std::string& line : sys.calls("unlink")) {
    if (line.find(" -> ") == std::string::npos) out.unlinked.push_back(line.substr(7));
  }
  for (const std::string& o : kPulledOrphans) out.orphans_removed += !sys.exists(o);
  EXPECT_EQ(sys.open_handles(), 0u);
  EXPECT_EQ(sys.shelled.empty() ? "" : sys.shelled.back(), kDropCaches);
  for (const std::string& t : kKept) EXPECT_EQ(sys.content(t), "made before") << t;
  return out;
}

TEST(PulledMedium, NoThumbnailIsLostOrMadeBecauseTheMediumVanished) {
  // The whole walk first: how many entries and calls it takes.
  const Outcome whole = pulled_run({true, 1u << 20, Errors::kIo});
  ASSERT_FALSE(whole.vanished);
  EXPECT_EQ(whole.orphans_removed, kPulledOrphans.size());
  ASSERT_GT(whole.entries, 10u);

  for (const bool by_entries : {true, false}) {
    for (Errors errors : {Errors::kIo, Errors::kNoDevice, Errors::kMixed}) {
      const size_t last = by_entries ? whole.entries : whole.calls;
      size_t most_after = 0, orphans = 0;
      for (size_t n = 0; n <= last; ++n) {
        SCOPED_TRACE(std::string(by_entries ? "entries " : "calls ") + std::to_string(n) + ", " + name(errors));
        const Outcome o = pulled_run({by_entries, n, errors});
        EXPECT_EQ(o.vanished, n < last);
        // Only orphans are ever removed (or tried, the medium going as the
        // removal comes): every lookup that finds the medium gone spares.
        for (const std::string& path : o.unlinked) {
          if (thumb::is_part_name(path.c_str() + path.rfind('/') + 1)) continue;  // the walk's own
          EXPECT_NE(std::find(kPulledOrphans.begin(), kPulledOrphans.end(), path), kPulledOrphans.end()) << "removed " << path;
        }
        EXPECT_TRUE(o.jhead_after.empty()) << "jhead " << o.jhead_after.front() << " on a vanished medium";
        // The walk does not go on looking into the vanished medium: a failed
        // listing ends its folder, and each folder up the path ends in turn.
        EXPECT_LE(o.after, 12u);
        most_after = std::max(most_after, o.after);
        orphans += o.orphans_removed;
      }
      if (std::getenv("BOX_FAULT_TABLE") != nullptr) {
        std::printf("pulled after N %s (N = 0..%zu), %s: %zu runs, no thumbnail lost or made on the vanished medium, "
                    "at most %zu calls on it after it vanished, %zu orphans removed before\n",
                    by_entries ? "entries" : "calls", last, name(errors), last + 1, most_after, orphans);
      }
    }
  }
}

}  // namespace
}  // namespace box::test
