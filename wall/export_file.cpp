#include "wall/export_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/textfile.h"

namespace {

// A rewrite takes milliseconds; a temporary file this old is a killed writer's leftover.
constexpr time_t kStaleTemporarySeconds = 5 * 60;
// The wall's own temporary files are marked the same way: name.tmp-XXXXXX.
constexpr char kTemporaryMarker[] = ".tmp-";
constexpr size_t kTemporarySuffix = 6;
// Readable by the web server's user, whatever the writer's umask.
constexpr mode_t kNewFileMode = 0644;

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Because(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool IsTemporaryOf(const std::string& name, const std::string& file) {
  const std::string prefix = file + kTemporaryMarker;
  if (name.size() != prefix.size() + kTemporarySuffix || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes regular files named as this file's temporaries and older than a rewrite takes: a
// killed writer's, which would otherwise stay in the web server's folder for good.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const std::string file = path.substr(directory.size());
  DIR* folder = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!folder) return;
  const time_t now = std::time(nullptr);
  while (struct dirent* entry = ::readdir(folder)) {
    struct stat st;
    if (!IsTemporaryOf(entry->d_name, file) ||
        ::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISREG(st.st_mode) && now - st.st_mtime > kStaleTemporarySeconds) ::unlinkat(::dirfd(folder), entry->d_name, 0);
  }
  ::closedir(folder);
}

// The old file's group and mode (and owner, where allowed); else the new file's own mode. 0 or
// an errno.
int GiveOwnership(int fd, const struct stat* old) {
  if (!old) return ::fchmod(fd, kNewFileMode) == 0 ? 0 : errno;
  return GiveOwnershipOf(fd, *old) ? 0 : errno;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

bool ReplaceExportFile(const std::string& path, std::string_view contents, std::string& why) {
  if (path.empty()) {
    why = "no file named";
    return false;
  }
  std::string real = path;
  if (int error = FollowHostLinks(real); error != 0) {
    why = Because(path, error);
    return false;
  }
  struct stat old;
  bool hadOld = ::lstat(real.c_str(), &old) == 0;
  if (hadOld && !S_ISREG(old.st_mode)) {
    why = real + ": not a regular file";
    return false;
  }
  // A sysop who made the file read-only meant it to stay as it is, though the folder would
  // let a new one be renamed over it.
  if (hadOld && ::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0) {
    why = Because(real, errno);
    return false;
  }
  RemoveStaleTemporaries(real);
  std::string temporary = real + kTemporaryMarker + "XXXXXX";
  int fd = CreateTemporaryFile(temporary);
  if (fd < 0) {
    why = Because("cannot make a file in " + (DirectoryOf(real).empty() ? std::string(".") : DirectoryOf(real)), errno);
    return false;
  }
  int error = GiveOwnership(fd, hadOld ? &old : nullptr);
  if (error != 0) {
    why = Because("cannot give the new " + real + " the old one's group and mode", error);
  } else {
    error = WriteAll(fd, contents);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (error != 0) why = Because("cannot write " + temporary, error);
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
    why = Because("cannot write " + temporary, error);
  }
  if (error == 0 && ::rename(temporary.c_str(), real.c_str()) != 0) {
    error = errno;
    why = Because("cannot rename " + temporary + " to " + real, error);
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolderOf(real);  // the new file is in place whether or not the folder syncs
  return true;
}
