// The seam on this machine's kernel, in a temporary folder: the calls a job
// makes on a medium, listings, locks, and the programs it starts, which get
// only what they are handed.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boxtool/sys.h"

namespace box {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Not every C library names the exchange flag of renameat2.
constexpr unsigned kExchange = 1u << 1;  // RENAME_EXCHANGE

class LinuxSysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the test's runner left open is not the seam's to close: kept
    // from the children, so that they show what the seam hands on.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::atoi(e.path().filename().c_str());
      if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    char name[] = "/tmp/linux_sys_test.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
  }
  void TearDown() override {
    for (int fd : opened) ::close(fd);
    std::filesystem::remove_all(root);
  }

  std::string path(const std::string& name) const { return root + "/" + name; }
  void write_file(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
  std::string read_file(const std::string& name) const {
    std::ifstream in(path(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A descriptor of the seam's, closed at the end of the test.
  int keep(int fd) {
    if (fd >= 0) opened.push_back(fd);
    return fd;
  }
  std::string read_all(int fd) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = sys.read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }

  Sys& sys = linux_sys();
  std::string root;
  std::vector<int> opened;
};

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST_F(LinuxSysTest, CallsRelativeToAFolderStayInThatFolder) {
  ASSERT_EQ(::mkdir(path("a").c_str(), 0755), 0);
  const int a = keep(sys.open(path("a").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(a, 0);
  ASSERT_EQ(sys.mkdirat(a, "sub", 0755), 0);
  const int f = keep(sys.openat(a, "sub/file", O_WRONLY | O_CREAT | O_EXCL, 0644));
  ASSERT_GE(f, 0);
  ASSERT_EQ(sys.write(f, "abc", 3), 3);
  EXPECT_EQ(sys.openat(a, "sub/file", O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  ASSERT_EQ(sys.renameat(a, "sub/file", a, "moved"), 0);
  EXPECT_EQ(read_file("a/moved"), "abc");

  struct stat st {};
  ASSERT_EQ(sys.fstatat(a, "moved", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 3);
  ASSERT_EQ(::symlink("moved", path("a/link").c_str()), 0);
  ASSERT_EQ(sys.fstatat(a, "link", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(sys.fstatat(a, "link", &st, 0), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(sys.openat(a, "link", O_RDONLY | O_NOFOLLOW), -1);
  EXPECT_EQ(errno, ELOOP);

  EXPECT_EQ(sys.unlinkat(a, "sub", 0), -1);  // a folder needs AT_REMOVEDIR
  EXPECT_EQ(sys.unlinkat(a, "sub", AT_REMOVEDIR), 0);
  EXPECT_EQ(sys.unlinkat(a, "link", 0), 0);
  EXPECT_FALSE(std::filesystem::exists(path("a/sub")));
  EXPECT_TRUE(std::filesystem::exists(path("a/moved")));
}

// What a medium's owner can do between two steps of a walk: swap a folder
// with a link to somewhere else. The open folder follows its folder; a name
// looked up again without following links is refused.
TEST_F(LinuxSysTest, AFolderExchangedWithALinkMidWalk) {
  std::filesystem::create_directories(path("walk/a"));
  std::filesystem::create_directories(path("elsewhere"));
  write_file("walk/a/photo.jpg", "mine");
  write_file("elsewhere/photo.jpg", "theirs");
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("walk/b").c_str()), 0);

  const int walk = keep(sys.open(path("walk").c_str(), O_RDONLY | O_DIRECTORY));
  const int a = keep(sys.openat(walk, "a", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  ASSERT_GE(a, 0);
  ASSERT_EQ(::syscall(SYS_renameat2, walk, "a", walk, "b", kExchange), 0) << std::strerror(errno);

  const int photo = keep(sys.openat(a, "photo.jpg", O_RDONLY | O_NOFOLLOW));
  ASSERT_GE(photo, 0);
  EXPECT_EQ(read_all(photo), "mine");
  EXPECT_EQ(sys.openat(walk, "a", O_RDONLY | O_DIRECTORY | O_NOFOLLOW), -1);
  EXPECT_THAT(errno, AnyOf(ELOOP, ENOTDIR));
  struct stat st {};
  ASSERT_EQ(sys.fstat(a, &st), 0);
  struct stat b {};
  ASSERT_EQ(::lstat(path("walk/b").c_str(), &b), 0);
  EXPECT_EQ(st.st_ino, b.st_ino);  // the folder, under its new name
}

// More names than one buffer of the listing holds, of every kind.
TEST_F(LinuxSysTest, AListingReportsEveryEntryAndItsKind) {
  std::filesystem::create_directories(path("list"));
  std::set<std::string> want = {".", ".."};
  for (int i = 0; i < 60; ++i) {
    const std::string name = "picture-" + std::string(80, 'x') + "-" + std::to_string(i) + ".jpg";
    write_file("list/" + name, "");
    want.insert(name);
  }
  std::filesystem::create_directories(path("list/folder"));
  ASSERT_EQ(::symlink("folder", path("list/link").c_str()), 0);
  want.insert({"folder", "link"});

  const int fd = sys.open(path("list").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  Sys::Dir dir = sys.fdopendir(fd);
  ASSERT_NE(dir, nullptr);
  std::set<std::string> seen;
  Entry e{};
  while (sys.readdir(dir, &e)) {
    seen.insert(e.name);
    const std::string name = e.name;
    const unsigned char want_type = name == "folder" ? DT_DIR : name == "link" ? DT_LNK : DT_REG;
    if (name != "." && name != "..") {
      EXPECT_EQ(e.type, want_type) << name;
    }
  }
  EXPECT_EQ(seen, want);
  sys.closedir(dir);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closedir closes the folder it took over";
  EXPECT_EQ(errno, EBADF);

  Sys::Dir by_name = sys.opendir(path("list").c_str());
  ASSERT_NE(by_name, nullptr);
  size_t n = 0;
  while (sys.readdir(by_name, &e)) ++n;
  EXPECT_EQ(n, want.size());
  sys.closedir(by_name);
  EXPECT_EQ(sys.opendir(path("absent").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(LinuxSysTest, AnExclusiveLockHoldsAgainstAnotherOpen) {
  write_file("lock", "");
  const int first = keep(sys.open(path("lock").c_str(), O_RDWR));
  const int second = keep(sys.open(path("lock").c_str(), O_RDWR));
  ASSERT_EQ(sys.flock(first, LOCK_EX), 0);
  EXPECT_EQ(sys.flock(second, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ASSERT_EQ(sys.flock(first, LOCK_UN), 0);
  EXPECT_EQ(sys.flock(second, LOCK_EX | LOCK_NB), 0);
}

// Every way the seam opens a descriptor, whatever flags the job gave.
TEST_F(LinuxSysTest, EveryDescriptorTheSeamOpensIsCloseOnExec) {
  write_file("file", "x");
  std::filesystem::create_directories(path("folder"));
  const int folder = keep(sys.open(path("folder").c_str(), O_RDONLY | O_DIRECTORY));
  struct Case {
    const char* what;
    int fd;
  };
  const Case cases[] = {
      {.what = "open", .fd = keep(sys.open(path("file").c_str(), O_RDONLY))},
      {.what = "open of a device node", .fd = keep(sys.open("/dev/null", O_RDONLY | O_NONBLOCK))},
      {.what = "open of a folder", .fd = folder},
      {.what = "openat", .fd = keep(sys.openat(folder, "new", O_WRONLY | O_CREAT, 0644))},
      {.what = "stream socket", .fd = keep(sys.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP))},
      {.what = "datagram socket", .fd = keep(sys.socket(AF_INET, SOCK_DGRAM, 0))},
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.fd, 0) << c.what;
    EXPECT_TRUE(close_on_exec(c.fd)) << c.what;
  }
}

// Runs sh in the seam's folder descriptor, handed a file: what the shell
// sees of its folder, descriptor 3 and its own descriptors. (sh redirects in
// itself before it forks a command: a shell of its own looks at them.)
TEST_F(LinuxSysTest, SpawnStartsInTheFolderWithOnlyTheFileItHandsOn) {
  std::filesystem::create_directories(path("work"));
  write_file("picture", "the picture");
  write_file("other", "");
  const int work = keep(sys.open(path("work").c_str(), O_RDONLY | O_DIRECTORY));
  const int picture = keep(sys.open(path("picture").c_str(), O_RDONLY));
  // Open too, and never meant for the child.
  keep(sys.open(path("other").c_str(), O_RDONLY));
  keep(sys.socket(AF_INET, SOCK_STREAM, 0));
  const char* argv[] = {"sh", "-c",
                        "pwd -P >pwd; cat /proc/self/fd/3 >copy;"
                        "sh -c 'ls /proc/$PPID/fd >fds'; sh -c 'readlink /proc/$PPID/fd/1 >out'; true",
                        nullptr};
  const int status = sys.spawn(argv, true, work, picture);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file("work/pwd"), std::filesystem::canonical(path("work")).string() + "\n");
  EXPECT_EQ(read_file("work/copy"), "the picture");
  std::istringstream fds(read_file("work/fds"));
  EXPECT_THAT(std::vector<std::string>(std::istream_iterator<std::string>(fds), {}), ElementsAre("0", "1", "2", "3"));
  EXPECT_EQ(read_file("work/out"), "/dev/null\n");
}

// The file may already be descriptor 3 itself, and the folder may be the
// descriptor the file is about to replace.
TEST_F(LinuxSysTest, SpawnHandsOnDescriptorThreeItself) {
  std::filesystem::create_directories(path("work"));
  write_file("picture", "three");
  for (int fd = 3; fd < 5; ++fd) ::close(fd);  // GoogleTest keeps none open
  const int work = sys.open(path("work").c_str(), O_RDONLY | O_DIRECTORY);
  const int picture = sys.open(path("picture").c_str(), O_RDONLY);
  ASSERT_EQ(work, 3);
  ASSERT_EQ(picture, 4);
  const char* argv[] = {"sh", "-c", "cat /proc/self/fd/3 >copy", nullptr};
  // The folder is descriptor 3, which the file is about to replace.
  EXPECT_EQ(sys.spawn(argv, false, work, picture), 0);
  EXPECT_EQ(read_file("work/copy"), "three");
  // The file is descriptor 3.
  ASSERT_EQ(::dup2(picture, 3), 3);
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  const int again = keep(sys.open(path("work").c_str(), O_RDONLY | O_DIRECTORY));
  std::filesystem::remove(path("work/copy"));
  EXPECT_EQ(sys.spawn(argv, false, again, 3), 0);
  EXPECT_EQ(read_file("work/copy"), "three");
  ::close(3);
  ::close(picture);
}

// Only absolute PATH entries are searched: a relative one would name a
// place inside the folder a program starts in, on the medium.
TEST_F(LinuxSysTest, SpawnSearchesOnlyAbsolutePathEntries) {
  std::filesystem::create_directories(path("bin"));
  std::filesystem::create_directories(path("medium/bin"));
  for (const char* where : {"bin/prog", "medium/bin/prog"}) {
    write_file(where, std::string("#!/bin/sh\necho ") + where + " >>" + path("ran") + "\n");
    std::filesystem::permissions(path(where), std::filesystem::perms::owner_all);
  }
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const int medium = keep(sys.open(path("medium").c_str(), O_RDONLY | O_DIRECTORY));
  const char* argv[] = {"prog", nullptr};

  ::setenv("PATH", ("bin:" + path("bin")).c_str(), 1);
  EXPECT_EQ(sys.spawn(argv, false, medium), 0);
  EXPECT_EQ(sys.spawn(argv, false), 0);
  ::setenv("PATH", "bin:.", 1);
  EXPECT_EQ(sys.spawn(argv, false, medium), -1);
  EXPECT_EQ(errno, ENOENT);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(read_file("ran"), "bin/prog\nbin/prog\n");
}

TEST_F(LinuxSysTest, ProgramsReportTheirWaitStatus) {
  const char* missing[] = {"no-such-program-here", nullptr};
  EXPECT_EQ(sys.spawn(missing, false), -1);
  EXPECT_EQ(errno, ENOENT);
  struct Case {
    const char* command;
    bool exited;
    int code;  // exit status or signal
  };
  constexpr Case cases[] = {
      {.command = "exit 0", .exited = true, .code = 0},
      {.command = "exit 3", .exited = true, .code = 3},
      {.command = "kill -TERM $$", .exited = false, .code = SIGTERM},
  };
  for (const Case& c : cases) {
    for (const int status : {sys.shell(c.command), sys.shell_to_end(c.command)}) {
      if (c.exited) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << c.command << ": " << status;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.code) << c.command << ": " << status;
      }
    }
  }
}

}  // namespace
}  // namespace box
