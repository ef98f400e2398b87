#include "ftn/outbound.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/local_time.h"
#include "ftn/ibol.h"
#include "ftn/named_file.h"
#include "ftn/packet.h"
#include "ftn/packet_file.h"

namespace ftn {
namespace {

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

FtnTime LocalFtnTime(std::time_t when) {
  const std::tm local = LocalTimeOf(when);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace

bool NextMsgidSerial(const std::string& folder, uint32_t& serial, std::string& error) {
  const std::string path = folder + "/" + kMsgidFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  if (fd < 0) {
    error = Reason("cannot open " + path);
    return false;
  }
  int locked;
  while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    error = Reason("cannot lock " + path);
    ::close(fd);
    return false;
  }
  char text[16] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  uint32_t last = 0;
  bool haveLast = false;
  if (n >= 8) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 16);
    haveLast = end == text + 8 && value <= 0xFFFFFFFFul;
    last = static_cast<uint32_t>(value);
  }
  const uint32_t clock = static_cast<uint32_t>(std::time(nullptr));
  // A file that cannot be read (damaged, or new) starts again from the clock.
  serial = haveLast && last + 1 > clock && last != 0xFFFFFFFFu ? last + 1 : clock;
  char next[16];
  std::snprintf(next, sizeof next, "%08x\n", static_cast<unsigned>(serial));
  // Nine bytes at the start, the same length every time: one write never leaves half a serial.
  bool ok = ::pwrite(fd, next, 9, 0) == 9 && ::ftruncate(fd, 9) == 0;
  if (!ok) error = Reason("cannot write " + path);
  ::close(fd);  // the lock goes with the descriptor
  return ok;
}

OutboundWrite WriteIbolPacket(const OutboundLink& link, const OutboundQuote& quote) {
  OutboundWrite result;
  IbolPost post;
  post.author = quote.author;
  post.board = quote.board;
  post.quote = quote.quote;
  post.address = link.address;
  post.area = link.area;
  post.origin = link.origin.empty() ? quote.board : link.origin;
  post.time = LocalFtnTime(quote.when != 0 ? quote.when : std::time(nullptr));
  if (!NextMsgidSerial(link.folder, post.msgidSerial, result.error)) return result;

  PacketHeader header;
  header.orig = link.address;
  header.dest = link.uplink;
  header.time = post.time;
  header.password = link.password;
  PacketWrite written = WritePacketFile(link.folder, EncodePacket(header, {MakeIbolMessage(post)}));
  if (!written.ok) {
    result.error = written.error;
    return result;
  }
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08x", static_cast<unsigned>(post.msgidSerial));
  result.ok = true;
  result.path = written.path;
  result.msgid = FormatAddress(link.address) + " " + serial;
  return result;
}

OutboundStatus OutboundFolderStatus(const std::string& folder) {
  OutboundStatus status;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    status.error = Reason(folder);
    return status;
  }
  status.ok = true;
  while (dirent* e = ::readdir(dir)) {
    struct stat file {};
    if (IsPacketName(e->d_name) && ::fstatat(::dirfd(dir), e->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(file.st_mode)) {
      ++status.packets;
    }
  }
  ::closedir(dir);
  return status;
}

}  // namespace ftn
