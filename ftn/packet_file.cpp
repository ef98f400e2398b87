#include "ftn/packet_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/posix_facts.h"

namespace ftn {
namespace {

// Names tried before the writer gives up: a folder holding this many packets of the same
// second is not being tossed.
constexpr int kNameTries = 4096;

std::string Hex8(uint32_t value) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(value));
  return name;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Gives temp the final name, failing with EEXIST rather than replacing a packet already there.
int PublishNoReplace(const std::string& temp, const std::string& final) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link fails the same way on a name taken.
  if (::link(temp.c_str(), final.c_str()) != 0) return -1;
  ::unlink(temp.c_str());
  return 0;
}

}  // namespace

PacketWrite WritePacketFile(const std::string& folder, std::string_view bytes) {
  PacketWrite result;
  auto fail = [&result](const std::string& what) {
    result.error = what + ": " + std::strerror(errno);
    return result;
  };
  std::string temp;
  int fd = -1;
  for (int n = 0; fd < 0 && n < kNameTries; ++n) {
    // A dot first and no .pkt: no tosser takes it for a packet while it is written.
    temp = folder + "/.quorv-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno != EEXIST) return fail("cannot create " + temp);
  }
  if (fd < 0) return fail("cannot create a temporary file in " + folder);
  bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (!written) {
    ::unlink(temp.c_str());
    errno = saved;
    return fail("cannot write " + temp);
  }

  // The name starts from the clock (hundredths of a second), so two writers seldom try the
  // same one; taking it without replacing is what makes it unique.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint32_t name = static_cast<uint32_t>(now.tv_sec) * 100u + static_cast<uint32_t>(now.tv_nsec / 10'000'000);
  for (int n = 0; n < kNameTries; ++n, ++name) {
    std::string final = folder + "/" + Hex8(name) + ".pkt";
    if (PublishNoReplace(temp, final) == 0) {
      result.ok = true;
      result.path = final;
      return result;
    }
    if (errno != EEXIST) {
      saved = errno;
      ::unlink(temp.c_str());
      errno = saved;
      return fail("cannot name the packet " + final);
    }
  }
  saved = errno;
  ::unlink(temp.c_str());
  errno = saved;
  return fail("no free packet name in " + folder);
}

PacketFileResult ReadPacketFile(const std::string& path, std::string_view password, const PacketLimits& limits) {
  PacketFileResult result;
  size_t slash = path.rfind('/');
  if (!IsPacketName(slash == std::string::npos ? path : path.substr(slash + 1))) {
    result.fileError = NamedFileError::kNotPacketName;
    return result;
  }
  int fd = OpenNamedFile(path, result.fileError);
  if (fd < 0) return result;
  struct stat file {};
  if (::fstat(fd, &file) == 0) {
    result.device = file.st_dev;
    result.inode = file.st_ino;
  }
  // One byte past the bound tells a packet over it without reading the rest.
  std::string bytes;
  bool failed = ReadToLimit(fd, bytes, limits.maxPacket + 1) != 0;
  ::close(fd);
  if (failed) {
    result.fileError = NamedFileError::kUnreadable;
    return result;
  }
  result.packet = DecodePacket(bytes, password, limits);
  return result;
}

}  // namespace ftn
