#include "ftn/bso.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ftn {

std::string FlowBaseName(const Address& link) {
  char name[16];
  if (link.point != 0) {
    std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(link.point));
  } else {
    std::snprintf(name, sizeof name, "%04x%04x", static_cast<unsigned>(link.net), static_cast<unsigned>(link.node));
  }
  return name;
}

std::vector<FlowLine> ParseFlowFile(std::string_view text) {
  std::vector<FlowLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    FlowLine flow;
    std::string_view path = line.substr(1);
    switch (line[0]) {
      case '#': flow.action = FlowAction::kSendTruncate; break;
      case '^':
      case '-': flow.action = FlowAction::kSendDelete; break;
      case '~':
      case '!': flow.action = FlowAction::kSkip; break;
      case '@': flow.action = FlowAction::kSend; break;
      default:
        flow.action = FlowAction::kSend;
        path = line;
        break;
    }
    flow.path = path;
    lines.push_back(std::move(flow));
  }
  return lines;
}

BusyLock::Result BusyLock::Take(const std::string& path) {
  Release();
  error_.clear();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Result::kHeld;
    error_ = "cannot create " + path + ": " + std::strerror(errno);
    return Result::kFailed;
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  struct stat made {};
  bool ok = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size()) && ::fstat(fd, &made) == 0;
  int saved = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    error_ = "cannot write " + path + ": " + std::strerror(saved);
    return Result::kFailed;
  }
  path_ = path;
  device_ = made.st_dev;
  inode_ = made.st_ino;
  held_ = true;
  return Result::kTaken;
}

void BusyLock::Release() {
  if (!held_) return;
  held_ = false;
  // Still ours only if it is the file made and holds this process's id: a freed inode's number
  // comes back at once for the next file made, so the inode alone cannot tell.
  int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat now {};
  char text[32];
  ssize_t n = ::fstat(fd, &now) == 0 ? ::read(fd, text, sizeof text) : -1;
  ::close(fd);
  const std::string mine = std::to_string(::getpid()) + "\n";
  if (now.st_dev == device_ && now.st_ino == inode_ && n >= 0 &&
      std::string(text, static_cast<size_t>(n)) == mine) {
    ::unlink(path_.c_str());
  }
}

}  // namespace ftn
