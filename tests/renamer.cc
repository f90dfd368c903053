// Test helper, in the sandbox and on the test machine: a medium that changes
// while the thumbnail jobs walk it, as a user renaming folders over the web
// server (or any other process) changes it.
//
//   renamer [-n ROUNDS] [-p MICROSECONDS] [-s SEED] [-k FOLDER] MEDIUM TARGET...
//
// Lays one link to each TARGET (a folder off the medium, on a second medium,
// /) in MEDIUM's top folder, then, round after round, either exchanges a folder
// of the medium (.thumbnail folders too) with one of those links in one step
// (renameat2 RENAME_EXCHANGE: the folder's name leads through the link for a
// while, the link's name to the folder), or moves a folder into another one
// under a new name; and puts it back. FOLDER (of the medium) and what is
// below it are left where they are. -p pauses that long after each step
// (0: none), so that a job beside it still gets the processor. Runs ROUNDS
// rounds (0, the default: until SIGTERM or SIGINT), then removes its links:
// the medium is left as it found it, less what others made in the meantime.
// Prints "renamer: R rounds, X exchanges, M moves, F refused" on stderr; exits
// 1 when a step cannot be undone (the medium is then left changed, and said
// where).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#ifndef RENAME_EXCHANGE
#include <linux/fs.h>
#endif

namespace {

volatile sig_atomic_t stop = 0;

void on_signal(int) { stop = 1; }

// Through the system call itself: older C libraries (glibc before 2.28, and
// musl) have no wrapper for it.
int exchange(const std::string& a, const std::string& b) {
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

std::string keep;

bool kept(const std::string& path) {
  return !keep.empty() && path.compare(0, keep.size(), keep) == 0 &&
         (path.size() == keep.size() || path[keep.size()] == '/');
}

// Every folder under root, not through links, root itself and the kept
// folder left out.
void folders(const std::string& root, std::vector<std::string>* out) {
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> below;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      below.push_back(root + "/" + e->d_name);
    }
  }
  closedir(dir);
  for (const std::string& f : below) {
    if (kept(f)) continue;
    out->push_back(f);
    folders(f, out);
  }
}

bool is_thumb_dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.compare(slash + 1, std::string::npos, ".thumbnail") == 0;
}

void pause_for(long us) {
  if (us <= 0) return;
  timespec t{us / 1000000, (us % 1000000) * 1000};
  nanosleep(&t, nullptr);
}

int usage() {
  std::fprintf(stderr, "usage: renamer [-n ROUNDS] [-p MICROSECONDS] [-s SEED] [-k FOLDER] MEDIUM TARGET...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = 0, pause_us = 0;
  unsigned long seed = static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(time(nullptr));
  int opt;
  while ((opt = getopt(argc, argv, "n:p:s:k:")) != -1) {
    switch (opt) {
      case 'n': rounds = std::strtol(optarg, nullptr, 10); break;
      case 'p': pause_us = std::strtol(optarg, nullptr, 10); break;
      case 's': seed = std::strtoul(optarg, nullptr, 10); break;
      case 'k': keep = optarg; break;
      default: return usage();
    }
  }
  if (argc - optind < 2) return usage();
  const std::string medium = argv[optind];
  std::mt19937 rng(static_cast<uint32_t>(seed));
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  std::vector<std::string> dirs;
  folders(medium, &dirs);
  std::vector<std::string> links;
  for (int i = optind + 1; i < argc; ++i) {
    // In the medium's top folder, which is no folder's descendant: any
    // folder can be exchanged with it.
    const std::string link = medium + "/renamer" + std::to_string(i - optind);
    if (symlink(argv[i], link.c_str()) != 0) {
      std::fprintf(stderr, "renamer: %s: %s\n", link.c_str(), std::strerror(errno));
      continue;
    }
    links.push_back(link);
  }

  long done = 0, exchanges = 0, moves = 0, refused = 0;
  int status = 0;
  while (!stop && (rounds == 0 || done < rounds) && !links.empty()) {
    if (done % 16 == 0) {  // folders the jobs made (.thumbnail) join in
      dirs.clear();
      folders(medium, &dirs);
      if (dirs.empty()) break;
    }
    ++done;
    const std::string& folder = dirs[pick(dirs.size())];
    if (pick(3) != 0 || is_thumb_dir(folder)) {
      // A .thumbnail folder is only ever exchanged: while one were moved
      // away, a job would make a new one in its place, and it could not come
      // back.
      const std::string& link = links[pick(links.size())];
      if (exchange(folder, link) != 0) {
        ++refused;  // a folder holding the link, one just gone: another round
        pause_for(pause_us);
        continue;
      }
      ++exchanges;
      pause_for(pause_us);
      if (exchange(folder, link) != 0) {
        std::fprintf(stderr, "renamer: %s and %s stay exchanged: %s\n", folder.c_str(), link.c_str(),
                     std::strerror(errno));
        status = 1;
        break;
      }
    } else {
      const std::string& into = dirs[pick(dirs.size())];
      const std::string moved = into + "/moved" + std::to_string(done);
      if (rename(folder.c_str(), moved.c_str()) != 0) {  // into itself or below: refused
        ++refused;
        pause_for(pause_us);
        continue;
      }
      ++moves;
      pause_for(pause_us);
      if (rename(moved.c_str(), folder.c_str()) != 0) {
        std::fprintf(stderr, "renamer: %s stays at %s: %s\n", folder.c_str(), moved.c_str(), std::strerror(errno));
        status = 1;
        break;
      }
    }
    pause_for(pause_us);
  }
  for (const std::string& link : links) {
    if (unlink(link.c_str()) != 0) {
      std::fprintf(stderr, "renamer: %s: %s\n", link.c_str(), std::strerror(errno));
      status = 1;
    }
  }
  std::fprintf(stderr, "renamer: %ld rounds, %ld exchanges, %ld moves, %ld refused\n", done, exchanges, moves,
               refused);
  return status;
}
