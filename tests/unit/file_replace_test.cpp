// Replacing saves on real folders: a file shared through symbolic links, the old file's owner,
// group and mode, a folder the program may not write, leftovers of killed saves, and the
// folder's sync after the rename.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/pc/machine.h"
#include "platform/textfile.h"
#include "tests/support/temp_folder.h"

// Every fsync of the test program passes through here, so a test can see which files and
// folders a save synced.
namespace {

using testsupport::ReadFileOrNone;
using testsupport::StatOf;

bool recordSyncs = false;
std::vector<struct stat> synced;
}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static Fsync real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  if (recordSyncs) {
    struct stat st;
    if (::fstat(fd, &st) == 0) synced.push_back(st);
  }
  return real(fd);
}

namespace {

// Identities for the saves run as another user; the numbers need no entry in /etc/passwd.
constexpr uid_t kOldOwner = 4242;
constexpr gid_t kSharedGroup = 4343;
constexpr uid_t kNodeUser = 4444;
constexpr gid_t kNodeGroup = 4545;

class FileReplacing : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorv-replace-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ::chmod(dir_.c_str(), 0777);  // the saves run as another user must reach it
  }
  void TearDown() override {
    recordSyncs = false;
    std::system(("chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'").c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // The shared wall as another user left it: their file, the shared group, this mode.
  ::testing::AssertionResult PutOldOwnersWall(const std::string& bytes, mode_t mode) {
    Put("wall", bytes);
    if (::chown(Path("wall").c_str(), kOldOwner, kSharedGroup) != 0) return ::testing::AssertionFailure() << "chown";
    if (::chmod(Path("wall").c_str(), mode) != 0) return ::testing::AssertionFailure() << "chmod";
    return ::testing::AssertionSuccess();
  }
  static bool IsLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  std::set<std::string> Entries(const std::string& sub = "") const {
    return testsupport::FolderNames(sub.empty() ? dir_ : Path(sub));
  }

  // A save of "new\r\n" to name, through a lock as the quote wall saves, or by name alone as
  // the installer saves. 0 or the DOS error of the first failing step.
  static int Save(const std::string& name, bool locked, const std::string& line = "new") {
    FileLock lock;
    TextFile file;
    if (locked) {
      if (int error = lock.Acquire(Text(name)); error != 0) return error;
      if (int error = file.CreateReplacing(lock); error != 0) return error;
    } else if (int error = file.CreateReplacing(Text(name)); error != 0) {
      return error;
    }
    file.WriteLine(Text(line));
    return file.Close();
  }

  // Runs save in a child process as another user (which needs root); the child's exit code
  // is save's result. -1 when the child could not take the identity.
  static int SaveAs(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()>& save) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
      ::_exit(save());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
  }

  std::string dir_;
};

// ---- a file shared through links -----------------------------------------------------------

TEST_F(FileReplacing, ASaveThroughALinkWritesTheSharedFileAndKeepsTheLink) {
  struct Case {
    const char* what;
    bool locked;
    bool targetExists;
    bool absolute;
    bool chained;  // node link -> second link -> shared file
  };
  const Case cases[] = {
      {"locked, relative link", true, true, false, false},
      {"locked, absolute link", true, true, true, false},
      {"locked, chain of links", true, true, false, true},
      {"locked, dangling link", true, false, false, false},
      {"by name, relative link", false, true, false, false},
      {"by name, dangling chain", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf '" + dir_ + "'/*").c_str());
    ::mkdir(Path("shared").c_str(), 0777);
    ::mkdir(Path("node1").c_str(), 0777);
    ::mkdir(Path("node2").c_str(), 0777);
    if (c.targetExists) Put("shared/wall", "old\r\n");
    std::string target = c.absolute ? Path("shared/wall") : "../shared/wall";
    if (c.chained) {
      ::symlink(target.c_str(), Path("node2/wall").c_str());
      ::symlink(c.absolute ? Path("node2/wall").c_str() : "../node2/wall", Path("node1/wall").c_str());
    } else {
      ::symlink(target.c_str(), Path("node1/wall").c_str());
      ::symlink(Path("shared/wall").c_str(), Path("node2/wall").c_str());
    }

    EXPECT_EQ(Save(Path("node1/wall"), c.locked), 0);

    EXPECT_TRUE(IsLink(Path("node1/wall")));
    EXPECT_TRUE(IsLink(Path("node2/wall")));
    EXPECT_EQ(ReadFileOrNone(Path("shared/wall")), "new\r\n");
    EXPECT_EQ(ReadFileOrNone(Path("node2/wall")), "new\r\n") << "the other node sees the save";
    EXPECT_EQ(Entries("node1"), std::set<std::string>{"wall"});
    EXPECT_EQ(Entries("shared"), std::set<std::string>{"wall"}) << "no temporary file is left";
  }
}

TEST_F(FileReplacing, TheLockHoldsTheFileTheLinkNames) {
  ::mkdir(Path("shared").c_str(), 0777);
  ::symlink("shared/wall", Path("wall").c_str());
  FileLock lock;
  ASSERT_EQ(lock.Acquire(Text(Path("wall"))), 0);
  EXPECT_EQ(lock.HostFile(), dir_ + "/shared/wall");
  EXPECT_TRUE(IsLink(Path("wall")));
  // A second lock on the shared file itself must wait for the first.
  int fd = ::open(Path("shared/wall").c_str(), O_RDONLY);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  lock.Release();
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(FileReplacing, ALinkLoopIsRefusedAndNothingIsCreated) {
  ::symlink("b", Path("a").c_str());
  ::symlink("a", Path("b").c_str());
  EXPECT_EQ(Save(Path("a"), true), kDosPathNotFound);
  EXPECT_EQ(Save(Path("a"), false), kDosPathNotFound);
  EXPECT_EQ(Entries(), (std::set<std::string>{"a", "b"}));
}

TEST_F(FileReplacing, OnlyARegularFileIsLocked) {
  ::mkfifo(Path("fifo").c_str(), 0666);
  FileLock lock;
  EXPECT_EQ(lock.Acquire(Text(Path("fifo"))), kDosAccessDenied);
}

// ---- owner, group and mode -----------------------------------------------------------------

TEST_F(FileReplacing, RootKeepsTheOldOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "by name");
    ASSERT_TRUE(PutOldOwnersWall("old\r\n", 0640));
    EXPECT_EQ(Save(Path("wall"), locked), 0);
    struct stat st = StatOf(Path("wall"));
    EXPECT_EQ(st.st_uid, kOldOwner);
    EXPECT_EQ(st.st_gid, kSharedGroup);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFileOrNone(Path("wall")), "new\r\n");
  }
}

TEST_F(FileReplacing, AMemberOfTheOldGroupKeepsTheGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  ASSERT_TRUE(PutOldOwnersWall("old\r\n", 0664));
  ino_t before = StatOf(Path("wall")).st_ino;
  std::string wall = Path("wall");
  EXPECT_EQ(SaveAs(kNodeUser, kNodeGroup, {kSharedGroup}, [&] { return Save(wall, true); }), 0);
  struct stat st = StatOf(wall);
  EXPECT_NE(st.st_ino, before) << "replaced by rename";
  EXPECT_EQ(st.st_uid, kNodeUser) << "only root may give a file away";
  EXPECT_EQ(st.st_gid, kSharedGroup);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(ReadFileOrNone(wall), "new\r\n");
}

TEST_F(FileReplacing, ANonMemberRewritesTheFileInPlaceKeepingItsOwnership) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "by name");
    ASSERT_TRUE(PutOldOwnersWall("a longer old wall\r\n", 0666));
    ino_t before = StatOf(Path("wall")).st_ino;
    std::string wall = Path("wall");
    EXPECT_EQ(SaveAs(kNodeUser, kNodeGroup, {}, [&] { return Save(wall, locked); }), 0);
    struct stat st = StatOf(wall);
    EXPECT_EQ(st.st_ino, before);
    EXPECT_EQ(st.st_uid, kOldOwner);
    EXPECT_EQ(st.st_gid, kSharedGroup);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(ReadFileOrNone(wall), "new\r\n");
    EXPECT_EQ(Entries(), std::set<std::string>{"wall"});
  }
}

TEST_F(FileReplacing, AFileThatCanNeitherKeepItsGroupNorBeWrittenIsLeftWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  Put("quorv.cfg", "old\r\n");
  ASSERT_EQ(::chown(Path("quorv.cfg").c_str(), kOldOwner, kSharedGroup), 0);
  ASSERT_EQ(::chmod(Path("quorv.cfg").c_str(), 0644), 0);
  std::string cfg = Path("quorv.cfg");
  EXPECT_EQ(SaveAs(kNodeUser, kNodeGroup, {}, [&] { return Save(cfg, false); }), kDosAccessDenied);
  EXPECT_EQ(ReadFileOrNone(cfg), "old\r\n");
  EXPECT_EQ(StatOf(cfg).st_gid, kSharedGroup);
  EXPECT_EQ(Entries(), std::set<std::string>{"quorv.cfg"});
}

// A writable folder would let a new file be renamed over one the user may not write; a plain
// create would fail there, and so must the save, leaving the file as it was.
TEST_F(FileReplacing, AFileTheUserMayNotWriteIsNotReplacedThoughTheFolderIsWritable) {
  bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    mode_t mode;
    bool othersFile;  // owned by another user (needs root to set up)
  } cases[] = {
      {"own file 0444", 0444, false},
      {"own file 0400", 0400, false},
      {"another user's file 0644", 0644, true},
  };
  for (const Case& c : cases) {
    if (c.othersFile && !root) continue;
    for (bool locked : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (locked ? ", locked" : ", by name"));
      std::string cfg = Path("quorv.cfg");
      Put("quorv.cfg", "old\r\n");
      uid_t owner = c.othersFile ? kOldOwner : kNodeUser;
      if (root) {
        ASSERT_EQ(::chown(cfg.c_str(), owner, kNodeGroup), 0);
      }
      ASSERT_EQ(::chmod(cfg.c_str(), c.mode), 0);
      ino_t before = StatOf(cfg).st_ino;
      int result = root ? SaveAs(kNodeUser, kNodeGroup, {}, [&] { return Save(cfg, locked); }) : Save(cfg, locked);
      EXPECT_EQ(result, kDosAccessDenied);
      EXPECT_EQ(ReadFileOrNone(cfg), "old\r\n");
      EXPECT_EQ(StatOf(cfg).st_ino, before);
      EXPECT_EQ(StatOf(cfg).st_mode & 07777, c.mode);
      EXPECT_EQ(Entries(), std::set<std::string>{"quorv.cfg"});
      ::unlink(cfg.c_str());
    }
  }
}

TEST_F(FileReplacing, RootSavesOverAReadOnlyFileAsAPlainCreateWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may write a file whose mode says read-only";
  std::string cfg = Path("quorv.cfg");
  Put("quorv.cfg", "old\r\n");
  ASSERT_EQ(::chmod(cfg.c_str(), 0444), 0);
  EXPECT_EQ(Save(cfg, false), 0);
  EXPECT_EQ(ReadFileOrNone(cfg), "new\r\n");
  EXPECT_EQ(StatOf(cfg).st_mode & 07777, 0444u);
}

// ---- a folder the program may not write ----------------------------------------------------

TEST_F(FileReplacing, AWritableFileInAFolderThatIsNotIsRewrittenInPlace) {
  ::mkdir(Path("sysop").c_str(), 0777);
  Put("sysop/wall", "an old wall, longer than the new one\r\n");
  std::string wall = Path("sysop/wall");
  ino_t before = StatOf(wall).st_ino;
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "by name");
    int result;
    if (::geteuid() == 0) {
      // The sysop's folder, the node user's file.
      ASSERT_EQ(::chmod(Path("sysop").c_str(), 0755), 0);
      ASSERT_EQ(::chown(wall.c_str(), kNodeUser, kNodeGroup), 0);
      result = SaveAs(kNodeUser, kNodeGroup, {}, [&] { return Save(wall, locked); });
    } else {
      ASSERT_EQ(::chmod(Path("sysop").c_str(), 0555), 0);
      result = Save(wall, locked);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFileOrNone(wall), "new\r\n") << "the whole new contents and nothing of the old";
    EXPECT_EQ(StatOf(wall).st_ino, before);
    EXPECT_EQ(Entries("sysop"), std::set<std::string>{"wall"});
    ASSERT_EQ(::chmod(Path("sysop").c_str(), 0777), 0);
    Put("sysop/wall", "an old wall, longer than the new one\r\n");
  }
}

TEST_F(FileReplacing, AMissingFileInAFolderThatIsNotWritableIsAnAccessError) {
  ::mkdir(Path("sysop").c_str(), 0555);
  std::string wall = Path("sysop/wall");
  int result = ::geteuid() == 0 ? SaveAs(kNodeUser, kNodeGroup, {}, [&] { return Save(wall, false); })
                                : Save(wall, false);
  EXPECT_EQ(result, kDosAccessDenied);
  EXPECT_TRUE(Entries("sysop").empty());
}

// ---- leftovers and the folder's sync -------------------------------------------------------

TEST_F(FileReplacing, StaleTemporaryFilesOfKilledSavesAreRemovedAtTheNextSave) {
  Put("wall", "old\r\n");
  struct Leftover {
    const char* name;
    bool old;
    bool removed;
  };
  const Leftover leftovers[] = {
      {"wall.tmp-ab3def", true, true},    // a killed save's temporary file
      {"wall.tmp-Gh5jKl", false, false},  // too young: it may be a save under way
      {"wall.tmp-Ab3dEf7", true, false},  // one character too many
      {"wall.tmp-Ab-dEf", true, false},   // a character mkstemp does not use
      {"wall.Ab3dEf", true, true},        // an earlier version's temporary file
      {"wall.Gh5jKl", false, false},      // ... too young
      {"wall.bak", true, false},          // not the temporary pattern
      {"wall.backup", true, false},       // a sysop's copies: six letters or digits, but no mix
      {"wall.Backup", true, false},       //   of capital, small letter and digit
      {"wall.2024ab", true, false},
      {"wall.JAN025", true, false},
      {"wall.Ab3dEf7", true, false},      // one character too many
      {"wall.Ab-dEf", true, false},       // a character mkstemp does not use
      {"other.Ab3dEf", true, false},      // another file's
      {"other.tmp-Ab3dEf", true, false},
  };
  timespec tenMinutesAgo[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
  for (const Leftover& l : leftovers) {
    Put(l.name, "x");
    if (l.old) ::utimensat(AT_FDCWD, Path(l.name).c_str(), tenMinutesAgo, 0);
  }
  ::mkdir(Path("wall.Zz9zZz").c_str(), 0777);  // a folder of that name is not a leftover
  ::utimensat(AT_FDCWD, Path("wall.Zz9zZz").c_str(), tenMinutesAgo, 0);
  ::symlink(Path("wall.bak").c_str(), Path("wall.Yy8yYy").c_str());
  ::utimensat(AT_FDCWD, Path("wall.Yy8yYy").c_str(), tenMinutesAgo, AT_SYMLINK_NOFOLLOW);

  EXPECT_EQ(Save(Path("wall"), true), 0);

  std::set<std::string> expected = {"wall", "wall.Zz9zZz", "wall.Yy8yYy"};
  for (const Leftover& l : leftovers) {
    if (!l.removed) expected.insert(l.name);
  }
  EXPECT_EQ(Entries(), expected);
}

TEST_F(FileReplacing, TheFolderIsSyncedAfterTheRename) {
  ::mkdir(Path("shared").c_str(), 0777);
  ::symlink("shared/wall", Path("wall").c_str());
  synced.clear();
  recordSyncs = true;
  EXPECT_EQ(Save(Path("wall"), true), 0);
  recordSyncs = false;
  struct stat folder = StatOf(Path("shared"));
  struct stat wall = StatOf(Path("shared/wall"));
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_EQ(synced[0].st_ino, wall.st_ino) << "the new file first";
  EXPECT_EQ(synced[1].st_ino, folder.st_ino) << "then the folder that holds the wall, not the link";
  EXPECT_TRUE(S_ISDIR(synced[1].st_mode));
}

}  // namespace

// ---- waiting for another node's lock --------------------------------------------------------

namespace {
volatile sig_atomic_t endAsked = 0;
struct Ended {};
void AskEnd(int) { endAsked = 1; }
void EndWhenAsked() {
  if (endAsked) throw Ended{};
}
size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++count;
    ::closedir(d);
  }
  return count;
}
}  // namespace

// A node waiting for another node's lock still ends on a signal (the end acts at the model's
// boundary), and the descriptor it waited on is not left open.
TEST_F(FileReplacing, AnEndWhileWaitingForAnotherNodesLockEndsTheWait) {
  Put("wall", "old\r\n");
  // The other node holds the lock for a few seconds: without the end, the wait would last that long.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    int fd = ::open(Path("wall").c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::sleep(4);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  struct sigaction action {}, old {};
  action.sa_handler = AskEnd;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart, as the door's own handlers
  ::sigaction(SIGALRM, &action, &old);
  pc::HostHooks hooks;
  hooks.boundary = EndWhenAsked;
  pc::SetHostHooks(hooks);
  endAsked = 0;
  size_t before = OpenDescriptors();
  ::alarm(1);
  FileLock lock;
  bool ended = false;
  try {
    lock.Acquire(Text(Path("wall")));
  } catch (const Ended&) {
    ended = true;
  }
  ::alarm(0);
  pc::SetHostHooks(pc::HostHooks{});
  ::sigaction(SIGALRM, &old, nullptr);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  EXPECT_TRUE(ended) << "the wait outlived the end";
  EXPECT_EQ(OpenDescriptors(), before);
}
