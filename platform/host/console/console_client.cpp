// The console client's trust checks: folders, peers, a door's texts and the shell's start.
#include "platform/host/console/console_client.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/console/console_server.h"
#include "platform/host/cp437.h"
#include "platform/host/terminal/keymap.h"

namespace host::console {

namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The entries of a folder whose names pass keep, sorted (an unreadable folder has none).
std::vector<std::string> Entries(const std::string& folder, bool (*keep)(const std::string&)) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (keep(entry->d_name)) names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string ShownText(const std::string& cp437) { return Cp437ToUtf8(cp437); }

long PinnedOwner(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.rfind("quorv-", 0) == 0 && AllDigits(name.substr(6))) return std::stol(name.substr(6));
  // <runUser>/<uid>/quorv, as $XDG_RUNTIME_DIR/quorv is for a logged-in user.
  if (name == "quorv" && slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    size_t up = parent.rfind('/');
    std::string uid = up == std::string::npos ? parent : parent.substr(up + 1);
    if (AllDigits(uid) && parent.size() > uid.size() + 1 &&
        parent.compare(0, parent.size() - uid.size(), "/run/user/") == 0) {
      return std::stol(uid);
    }
  }
  return -1;
}

std::string CheckClientFolder(const std::string& path, unsigned uid, RunFolder& folder) {
  folder.path = path;
  unsigned owner = uid;
  if (uid == 0) {
    // Root looks in the BBS user's folders; the name says whose a folder must be, else the
    // folder's own owner stands (root named it).
    long pinned = PinnedOwner(path);
    if (pinned >= 0) owner = static_cast<unsigned>(pinned);
    else CheckConsoleRunDirectory(path, 0, &owner);
  }
  unsigned found = owner;
  std::string error = CheckConsoleRunDirectory(path, owner, &found);
  folder.owner = found;
  return error;
}

std::vector<std::string> ClientFolders(const std::function<const char*(const char*)>& getEnv, unsigned uid,
                                       const std::string& tmp, const std::string& runUser) {
  std::vector<std::string> folders{ConsoleRunDirectory(getEnv, uid)};
  const char* named = getEnv("QUORV_RUN_DIR");
  if (uid != 0 || (named && *named)) return folders;
  auto add = [&folders](const std::string& path) {
    if (std::find(folders.begin(), folders.end(), path) == folders.end()) folders.push_back(path);
  };
  for (const std::string& name : Entries(tmp, [](const std::string& n) {
         return n.rfind("quorv-", 0) == 0 && AllDigits(n.substr(6));
       })) {
    add(tmp + "/" + name);
  }
  for (const std::string& name : Entries(runUser, [](const std::string& n) { return AllDigits(n); })) {
    std::string path = runUser + "/" + name + "/quorv";
    if (access(path.c_str(), F_OK) == 0) add(path);
  }
  return folders;
}

std::string CheckPeer(int fd, unsigned owner) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return "its server cannot be identified";
  if (peer.uid != owner && peer.uid != 0) {
    return "it is served by another user (uid " + std::to_string(peer.uid) + ") than the folder's owner (uid " +
           std::to_string(owner) + ")";
  }
  return "";
}

void ShellGate::NoteSent(const std::vector<uint16_t>& keys, int64_t now) {
  if (std::find(keys.begin(), keys.end(), kKeyAltD) != keys.end()) askedAt_ = now;
}

bool ShellGate::Allow(int64_t now) {
  bool asked = askedAt_ >= 0 && now - askedAt_ <= kAskedNanos;
  askedAt_ = -1;
  return asked;
}

}  // namespace host::console
