#include "ftn/named_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ftn {

const char* NamedFileErrorText(NamedFileError error) {
  switch (error) {
    case NamedFileError::kNone: return "a regular file";
    case NamedFileError::kMissing: return "missing";
    case NamedFileError::kSymlink: return "a symbolic link";
    case NamedFileError::kNotRegular: return "not a regular file";
    case NamedFileError::kForeignOwner: return "owned by another user than its folder";
    case NamedFileError::kUnreadable: return "unreadable";
    case NamedFileError::kNotPacketName: return "not named *.pkt";
  }
  return "?";
}

int OpenNamedFile(const std::string& path, NamedFileError& error) {
  // No following a link at the last step, and no waiting on a pipe someone left there.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno == ELOOP ? NamedFileError::kSymlink
            : errno == ENOENT || errno == ENOTDIR ? NamedFileError::kMissing
                                                  : NamedFileError::kUnreadable;
    return -1;
  }
  struct stat file {};
  struct stat folder {};
  size_t slash = path.rfind('/');
  std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  error = NamedFileError::kNone;
  if (::fstat(fd, &file) != 0) {
    error = NamedFileError::kUnreadable;
  } else if (!S_ISREG(file.st_mode)) {
    error = NamedFileError::kNotRegular;
  } else if (::stat(folderPath.c_str(), &folder) != 0) {
    error = NamedFileError::kMissing;
  } else if (file.st_uid != folder.st_uid && file.st_uid != 0) {
    error = NamedFileError::kForeignOwner;
  }
  if (error != NamedFileError::kNone) {
    ::close(fd);
    return -1;
  }
  // Reads block as usual from here.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool IsPacketName(std::string_view name) {
  if (name.size() < 5 || name.find('/') != std::string_view::npos) return false;
  std::string_view suffix = name.substr(name.size() - 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return suffix[0] == '.' && lower(suffix[1]) == 'p' && lower(suffix[2]) == 'k' && lower(suffix[3]) == 't';
}

}  // namespace ftn
