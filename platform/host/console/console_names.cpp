// The console's names: made by the door, read by quorvsysop, from this one place.
#include "platform/host/console/console_names.h"

#include <sys/socket.h>

#include <cstring>

namespace host {

namespace {

constexpr const char kSocketPrefix[] = "node";
constexpr const char kSocketSuffix[] = ".sock";
constexpr size_t kPrefixLength = sizeof kSocketPrefix - 1;
constexpr size_t kSuffixLength = sizeof kSocketSuffix - 1;
constexpr size_t kMaxNodeDigits = 5;  // a node is at most 32767

}  // namespace

std::string ConsoleRunDirectory(const std::function<const char*(const char*)>& getEnv, unsigned uid) {
  const char* run = getEnv("QUORV_RUN_DIR");
  if (run && *run) return run;
  const char* xdg = getEnv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return std::string(xdg) + "/quorv";
  return "/tmp/quorv-" + std::to_string(uid);
}

namespace console {

std::string NodeSocketPath(const std::string& folder, int node) {
  return folder + "/" + kSocketPrefix + std::to_string(node) + kSocketSuffix;
}

std::string OwnSocketPath(const std::string& folder, int node, long pid) {
  return folder + "/" + kSocketPrefix + std::to_string(node) + "-" + std::to_string(pid) + kSocketSuffix;
}

std::string SocketLockPath(const std::string& socketPath) { return socketPath + ".lock"; }

bool IsSocketName(const std::string& name) {
  return name.size() > kSuffixLength && name.rfind(kSocketPrefix, 0) == 0 &&
         name.compare(name.size() - kSuffixLength, kSuffixLength, kSocketSuffix) == 0;
}

long NodeOfSocket(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.rfind(kSocketPrefix, 0) != 0) return -1;
  size_t end = kPrefixLength;
  while (end < name.size() && end < kPrefixLength + kMaxNodeDigits && name[end] >= '0' && name[end] <= '9') ++end;
  return end > kPrefixLength ? std::stol(name.substr(kPrefixLength, end - kPrefixLength)) : -1;
}

bool FillUnixAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace console
}  // namespace host
