#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/local_time.h"
#include "platform/dos.h"
#include "platform/pc/machine.h"

namespace {

constexpr int kCtrlZ = 0x1A;
constexpr int kNumberRunLimit = 32;

// A file to be read (or a record file) must be a regular file: a FIFO would block the open
// and every read, and a device such as /dev/zero never ends. It is opened without blocking
// and anything else is refused as access denied, as a directory is.
int OpenHostPath(const std::string& path, int flags, bool regularOnly) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (regularOnly) flags |= O_NONBLOCK;
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) break;
    // A signal that ends the program ends it here, not after the retry.
    pc::Boundary();
  }
  if (fd >= 0) {
    struct stat st;
    bool refused = ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode));
    if (refused) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    // O_NONBLOCK stays: it means nothing to the regular file this now is.
  }
  return fd;
}

int OpenHost(const Text& name, int flags, bool regularOnly) {
  return OpenHostPath(HostPath(name.View()), flags, regularOnly);
}

}  // namespace

TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void TextFile::StartReading() {
  if (fd_ >= 0) Close();
  error_ = 0;
  writing_ = false;
  ended_ = false;
  length_ = 0;
  position_ = 0;
}

int TextFile::OpenRead(const Text& name) {
  StartReading();
  fd_ = OpenHost(name, O_RDONLY, true);
  if (fd_ < 0) return DosErrorFromErrno(errno);
  return 0;
}

int TextFile::OpenReadResolved(const Text& name) {
  StartReading();
  std::string path;
  if (int error = ResolveLinks(name, path); error != 0) return error;
  fd_ = OpenHostPath(path, O_RDONLY | O_NOFOLLOW, true);
  if (fd_ < 0) return DosErrorFromErrno(errno);
  return 0;
}

int TextFile::OpenRead(const FileLock& lock) {
  StartReading();
  if (lock.Fd() < 0) return kDosFileNotOpen;
  // A descriptor of its own, so closing the file leaves the lock held; the offset is shared,
  // and nothing else reads through the lock.
  fd_ = ::fcntl(lock.Fd(), F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return DosErrorFromErrno(errno);
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    ::close(fd_);
    fd_ = -1;
    return kDosDiskReadError;
  }
  return 0;
}

int TextFile::Create(const Text& name) {
  if (fd_ >= 0) Close();
  fd_ = OpenHost(name, O_WRONLY | O_CREAT | O_TRUNC, false);
  error_ = 0;
  writing_ = true;
  length_ = 0;
  if (fd_ < 0) return DosErrorFromErrno(errno);
  return 0;
}

namespace {

constexpr int kLinkLimit = 40;  // as the kernel's own limit on links in one path
// A save takes milliseconds; a temporary file this old is a killed save's leftover.
constexpr time_t kStaleTemporarySeconds = 5 * 60;
constexpr size_t kTemporarySuffix = 6;  // the XXXXXX of mkstemp

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsTemporaryCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The marker of this program's temporary files: name.tmp-XXXXXX.
constexpr char kTemporaryMarker[] = ".tmp-";

// True when name is the name of a temporary file of a save of file: name.tmp-XXXXXX, or the
// name.XXXXXX of earlier versions. A sysop's own copies sit beside the file under names such
// as name.backup or name.jan-25, so an old-style name counts only when its six characters mix
// a capital, a small letter and a digit, as mkstemp's do and a person's rarely do. (An
// old-style leftover without that mix is left: a few bytes, never a sysop's file.)
bool IsTemporaryName(const std::string& name, const std::string& file) {
  if (name.compare(0, file.size(), file) != 0) return false;
  std::string rest = name.substr(file.size());
  bool marked = rest.compare(0, sizeof kTemporaryMarker - 1, kTemporaryMarker) == 0;
  std::string suffix;
  if (marked) suffix = rest.substr(sizeof kTemporaryMarker - 1);
  else if (!rest.empty() && rest[0] == '.') suffix = rest.substr(1);
  if (suffix.size() != kTemporarySuffix) return false;
  bool capital = false, small = false, digit = false;
  for (char c : suffix) {
    if (!IsTemporaryCharacter(c)) return false;
    capital = capital || (c >= 'A' && c <= 'Z');
    small = small || (c >= 'a' && c <= 'z');
    digit = digit || (c >= '0' && c <= '9');
  }
  return marked || (capital && small && digit);
}

// Removes temporary files of earlier saves of path that were killed before their rename:
// regular files with a temporary file's name, older than a save can take. Runs under the
// file's lock, so no save of this program is writing one; what cannot be removed is left.
void RemoveStaleTemporaries(const std::string& path) {
  std::string directory = DirectoryOf(path);
  std::string file = path.substr(directory.size());
  const time_t now = WallClockSeconds();
  FolderEntries entries(directory);
  while (const char* name = entries.Next()) {
    struct stat st;
    if (!IsTemporaryName(name, file) || ::fstatat(entries.Fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && now - st.st_mtime > kStaleTemporarySeconds) ::unlinkat(entries.Fd(), name, 0);
  }
}

}  // namespace

// mkstemp's work for a pattern ending in XXXXXX: the six become letters and digits at random
// and the file is made new (never an existing file or a link's target), private to its owner.
// Done here, a save does not page in the C library's name checks and temporary-name code, a
// window of its memory each, for one file. The descriptor, or -1 with errno set.
int CreateTemporaryFile(std::string& pattern) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;
  if (pattern.size() < kTemporarySuffix ||
      pattern.compare(pattern.size() - kTemporarySuffix, kTemporarySuffix, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  const size_t at = pattern.size() - kTemporarySuffix;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[kTemporarySuffix];
    // Blocks only while the kernel gathers its first randomness, at boot.
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    for (size_t i = 0; i < kTemporarySuffix; ++i) pattern[at + i] = kAlphabet[random[i] % kAlphabetSize];
    int fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives a new file the old one's owner, group and mode. Only a privileged program may give
// a file away, so a failed change of owner is passed over (the group and mode still let
// every node that could write the old file write the new one); the group can be given by
// a member of it. False when the group or the mode cannot be given.
bool GiveOwnershipOf(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (errno != EPERM || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) return false;
  }
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Makes a completed rename survive a crash. A file system that cannot sync a folder (or a
// folder that cannot be opened for it) is passed over; an I/O error is not.
int SyncFolderOf(const std::string& path) {
  std::string directory = DirectoryOf(path);
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int result = 0;
  if (::fsync(fd) != 0 && errno == EIO) result = kDosDiskWriteError;
  ::close(fd);
  return result;
}

// Follows symbolic links in the last part of path until it names no link: the file itself,
// or the name a dangling link points at (a missing file is written under that name, so the
// link is kept and the sysop's shared file is created where the link says). 0 or an errno.
int FollowHostLinks(std::string& path) {
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    if (hops == kLinkLimit) return ELOOP;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (n == 0 || static_cast<size_t>(n) == target.size()) return ELOOP;  // empty, or changed meanwhile
    target.resize(static_cast<size_t>(n));
    path = target[0] == '/' ? target : DirectoryOf(path) + target;
  }
}

int ResolveLinks(const Text& name, std::string& hostPath) {
  hostPath = HostPath(name.View());
  if (hostPath.empty()) return kDosFileNotFound;
  int error = FollowHostLinks(hostPath);
  return error == 0 ? 0 : DosErrorFromErrno(error);
}

int TextFile::CreateReplacing(const Text& name) {
  std::string path = HostPath(name.View());
  if (path.empty()) {
    if (fd_ >= 0) Close();
    return kDosFileNotFound;
  }
  if (int error = FollowHostLinks(path); error != 0) {
    if (fd_ >= 0) Close();
    return DosErrorFromErrno(error);
  }
  return CreateReplacingHost(path);
}

int TextFile::CreateReplacing(const FileLock& lock) {
  if (lock.HostFile().empty()) {
    if (fd_ >= 0) Close();
    return kDosFileNotOpen;
  }
  return CreateReplacingHost(lock.HostFile());
}

int TextFile::CreateReplacingHost(const std::string& path) {
  if (fd_ >= 0) Close();
  error_ = 0;
  writing_ = true;
  inPlace_ = false;
  written_ = 0;
  length_ = 0;
  finalPath_ = path;
  RemoveStaleTemporaries(path);
  struct stat old;
  // The name itself: a link put there meanwhile is no old file to write through.
  bool hadOld = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A plain create fails on a file the program may not write; so must a replacement, though
  // the folder would let a new file be renamed over it.
  if (hadOld && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return DosErrorFromErrno(errno);
  std::string pattern = path + kTemporaryMarker + "XXXXXX";
  fd_ = CreateTemporaryFile(pattern);
  if (fd_ < 0) {
    int error = errno;
    // A folder the program may not write can still hold a file it may: write that in place.
    if ((error == EACCES || error == EPERM) && hadOld && OpenInPlace(path) == 0) return 0;
    return DosErrorFromErrno(error);
  }
  tempPath_ = pattern;
  if (hadOld) {
    if (GiveOwnershipOf(fd_, old)) return 0;
    // A new file in the program's own group would lock out the nodes that share the old
    // one: keep the file itself, with its owner, group and mode, by writing it in place.
    ::close(fd_);
    fd_ = -1;
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    int error = OpenInPlace(path);
    return error == kDosFileNotFound ? kDosAccessDenied : error;
  }
  // Keep the permissions a plain create would give.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  return 0;
}

// Opens the existing file for rewriting from its start; Close cuts it to what was written.
int TextFile::OpenInPlace(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kDosAccessDenied;
  }
  fd_ = fd;
  inPlace_ = true;
  return 0;
}

bool TextFile::Fill() {
  if (ended_ || fd_ < 0 || writing_) return false;
  ssize_t n;
  for (;;) {
    n = ::read(fd_, buffer_, sizeof buffer_);
    if (n >= 0 || errno != EINTR) break;
    pc::Boundary();
  }
  if (n < 0) {
    Fail(kDosDiskReadError);
    ended_ = true;
    return false;
  }
  if (n == 0) {
    ended_ = true;
    return false;
  }
  length_ = static_cast<int>(n);
  position_ = 0;
  return true;
}

int TextFile::Peek() {
  if (position_ >= length_ && !Fill()) return -1;
  int c = static_cast<uint8_t>(buffer_[position_]);
  if (c == kCtrlZ) {
    ended_ = true;
    length_ = position_;
    return -1;
  }
  return c;
}

bool TextFile::AtEnd() {
  if (fd_ < 0 || writing_) return true;
  return Peek() < 0;
}

void TextFile::SkipLine() {
  if (error_ != 0) return;
  for (;;) {
    int c = Peek();
    if (c < 0) return;
    Advance();
    if (c == '\n') return;
    if (c == '\r') {
      if (Peek() == '\n') Advance();
      return;
    }
  }
}

void TextFile::ReadLine(Text& text) {
  text.Clear();
  if (error_ != 0 || fd_ < 0 || writing_) return;
  for (;;) {
    int c = Peek();
    if (c < 0) return;
    if (c == '\r' || c == '\n') {
      SkipLine();
      return;
    }
    text.Append(static_cast<char>(c));  // past 255 the text stays cut, the line is passed over
    Advance();
  }
}

bool TextFile::ReadNumber(int32_t& value) {
  value = 0;
  if (error_ != 0 || fd_ < 0 || writing_) return error_ == 0;
  int c;
  while ((c = Peek()) >= 0 && c <= 0x20) Advance();
  if (c < 0) return true;  // the end before any run: 0, no failure
  char run[kNumberRunLimit];
  int length = 0;
  while ((c = Peek()) > 0x20) {
    if (length < kNumberRunLimit) run[length++] = static_cast<char>(c);
    Advance();
  }
  bool ok = ParseInt32(std::string_view(run, static_cast<size_t>(length)), value);
  SkipLine();
  if (!ok) {
    value = 0;
    Fail(kDosInvalidNumericFormat);
  }
  return ok;
}

void TextFile::Write(std::string_view bytes) {
  if (fd_ < 0 || !writing_) {
    Fail(kDosFileNotOpenForOutput);
    return;
  }
  while (!bytes.empty()) {
    if (length_ == static_cast<int>(sizeof buffer_) && FlushOutput() != 0) return;
    size_t room = sizeof buffer_ - static_cast<size_t>(length_);
    size_t n = bytes.size() < room ? bytes.size() : room;
    std::memcpy(buffer_ + length_, bytes.data(), n);
    length_ += static_cast<int>(n);
    bytes.remove_prefix(n);
  }
}

void TextFile::Write(const Text& text) { Write(text.View()); }
void TextFile::WriteLine(const Text& text) {
  Write(text.View());
  WriteLineEnd();
}
void TextFile::WriteLineEnd() { Write(std::string_view("\r\n", 2)); }

int TextFile::FlushOutput() {
  int written = 0;
  while (written < length_) {
    ssize_t n = ::write(fd_, buffer_ + written, static_cast<size_t>(length_ - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? DosErrorFromErrno(errno) : kDosDiskWriteError;
      if (code == kDosOk || code == kDosAccessDenied) code = kDosDiskWriteError;
      Fail(errno == ENOSPC ? kDosDiskWriteError : code);
      length_ = 0;
      return error_;
    }
    written += static_cast<int>(n);
    written_ += n;
  }
  length_ = 0;
  return 0;
}

int TextFile::Close() {
  if (fd_ < 0) return error_ != 0 ? error_ : kDosFileNotOpen;
  if (writing_) {
    if (error_ == 0) FlushOutput();
    // A file rewritten in place loses whatever of the old contents lay past the new.
    if (error_ == 0 && inPlace_ && ::ftruncate(fd_, written_) != 0) Fail(kDosDiskWriteError);
    if (error_ == 0 && (inPlace_ || !tempPath_.empty()) && ::fsync(fd_) != 0) Fail(kDosDiskWriteError);
  }
  if (::close(fd_) != 0 && error_ == 0 && writing_) Fail(kDosDiskWriteError);
  fd_ = -1;
  if (!tempPath_.empty()) {
    if (error_ == 0 && ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
      Fail(DosErrorFromErrno(errno));
    }
    if (error_ != 0) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    if (error_ == 0) Fail(SyncFolderOf(finalPath_));
  }
  int result = error_;
  writing_ = false;
  inPlace_ = false;
  ended_ = false;
  length_ = 0;
  position_ = 0;
  return result;
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RecordFile::Open(const Text& name, int recordSize) {
  if (fd_ >= 0) Close();
  recordSize_ = recordSize;
  position_ = 0;
  fd_ = OpenHost(name, O_RDWR, true);
  if (fd_ < 0) return DosErrorFromErrno(errno);
  return 0;
}

int RecordFile::Seek(int64_t recordIndex) {
  if (fd_ < 0) return kDosFileNotOpen;
  if (recordIndex < 0) return kDosDiskReadError;
  position_ = recordIndex * recordSize_;
  return 0;
}

int RecordFile::Read(uint8_t* record) {
  if (fd_ < 0) return kDosFileNotOpen;
  int got = 0;
  while (got < recordSize_) {
    ssize_t n = ::pread(fd_, record + got, static_cast<size_t>(recordSize_ - got), position_ + got);
    if (n < 0 && errno == EINTR) {
      pc::Boundary();
      continue;
    }
    if (n < 0) return kDosDiskReadError;
    if (n == 0) return kDosDiskReadError;  // the record does not lie whole in the file
    got += static_cast<int>(n);
  }
  position_ += recordSize_;
  return 0;
}

int RecordFile::Close() {
  if (fd_ < 0) return kDosFileNotOpen;
  int result = ::close(fd_) == 0 ? 0 : kDosDiskReadError;
  fd_ = -1;
  return result;
}

int FileLock::Acquire(const Text& name, const LockBusy& busy) {
  Release();
  std::string path = HostPath(name.View());
  if (path.empty()) return kDosFileNotFound;
  // Followed once: the lock, the read and the rename all work on the file itself, so a
  // link shared by several node folders stays a link.
  if (int error = FollowHostLinks(path); error != 0) return DosErrorFromErrno(error);
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return DosErrorFromErrno(errno);
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return kDosAccessDenied;
    }
    // The wait for another node's lock can be long: a signal that ends the program ends it
    // here (the descriptor is closed on that way out too), not when the other node lets go.
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } waiting{fd};
    while (::flock(fd, busy ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
      if (errno == EWOULDBLOCK && busy) {
        if (!busy()) return kDosAccessDenied;
        continue;
      }
      if (errno != EINTR) return DosErrorFromErrno(errno);
      pc::Boundary();
    }
    waiting.fd = -1;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      path_ = path;
      return 0;
    }
    ::close(fd);  // replaced while we waited: lock the new one
  }
}

int CheckWritable(const Text& name, std::string* hostFile, bool* there) {
  if (there) *there = true;  // unless found missing
  std::string path = HostPath(name.View());
  if (path.empty()) return kDosFileNotFound;
  if (int error = FollowHostLinks(path); error != 0) return DosErrorFromErrno(error);
  if (hostFile) *hostFile = path;
  // The open a save makes, without creating or changing anything.
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? 0 : kDosAccessDenied;
  }
  if (errno != ENOENT) return DosErrorFromErrno(errno);
  if (there) *there = false;
  // Not there yet: the first save makes it in its folder.
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    int error = DosErrorFromErrno(errno);
    return error == kDosFileNotFound ? kDosPathNotFound : error;
  }
  return 0;
}

bool FileLockedNow(const std::string& hostPath) {
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  // Taken and let go at once: a save that comes meanwhile waits no longer than this look.
  bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0 &&
              errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

void FileLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}
