// The console client's trust checks: folders, peers, a door's texts and the shell's start.
#include "platform/host/console/console_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/cp437.h"
#include "platform/host/console/console_names.h"
#include "platform/host/console/console_server.h"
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
  if (named && *named) return folders;
  auto add = [&folders](const std::string& path) {
    if (std::find(folders.begin(), folders.end(), path) == folders.end()) folders.push_back(path);
  };
  // A door chose by its own environment, not this one's: a BBS started by init has no
  // XDG_RUNTIME_DIR where the sysop's login has one, and cron has none where the door had.
  add(tmp + "/quorv-" + std::to_string(uid));
  add(runUser + "/" + std::to_string(uid) + "/quorv");
  if (uid != 0) return folders;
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

long PeerPid(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? peer.pid : 0;
}

int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  if (!FillUnixAddress(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

int ConnectDoor(const std::string& path, unsigned owner, Answer& why, std::string& refusal) {
  int fd = ConnectSocket(path);
  if (fd < 0) {
    why = errno == EAGAIN ? Answer::kBusy : Answer::kNoDoor;
    return -1;
  }
  refusal = CheckPeer(fd, owner);
  if (!refusal.empty()) {
    close(fd);
    why = Answer::kRefused;
    return -1;
  }
  return fd;
}

namespace {

// Reads the door's messages until its first screen, which holds the summary.
bool ReadSummary(int fd, Summary& summary, int waitMillis) {
  Decoder decoder;
  uint8_t chunk[8192];
  pollfd entry{fd, POLLIN, 0};
  while (poll(&entry, 1, waitMillis) > 0) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    decoder.Feed(chunk, static_cast<size_t>(n));
    Message message;
    DecodeResult result;
    while ((result = decoder.Next(message)) == DecodeResult::kMessage) {
      if (message.type != Type::kScreen) continue;
      summary = message.screen.summary;
      return true;
    }
    if (result != DecodeResult::kNeedMore) return false;
  }
  return false;
}

}  // namespace

Answer QueryDoor(Door& door, std::string& refusal, int waitMillis) {
  Answer answer = Answer::kBusy;
  int fd = ConnectDoor(door.path, door.owner, answer, refusal);
  if (fd < 0) return answer;
  door.pid = PeerPid(fd);
  std::string hello;
  EncodeHello(hello, Role::kQuery);
  bool got = SendAll(fd, hello) && ReadSummary(fd, door.summary, waitMillis);
  close(fd);
  // A door that listens but does not answer (every place taken, or it waits on something
  // else) is there: its console is busy, not gone.
  return got ? Answer::kAnswered : Answer::kBusy;
}

std::vector<std::string> SocketsIn(const std::string& folder) {
  std::vector<std::string> paths;
  for (const std::string& name : Entries(folder, IsSocketName)) paths.push_back(folder + "/" + name);
  return paths;
}

DoorSearch FindDoors(const std::function<const char*(const char*)>& getEnv, unsigned uid) {
  DoorSearch search;
  for (const std::string& path : ClientFolders(getEnv, uid)) {
    search.looked.push_back(path);
    RunFolder folder;
    std::string error = CheckClientFolder(path, uid, folder);
    if (!error.empty()) {
      // A folder that does not exist is no news.
      if (access(path.c_str(), F_OK) == 0) search.notes.push_back("not looking in " + ShownText(error));
      continue;
    }
    for (const std::string& socketPath : SocketsIn(folder.path)) {
      Door door{socketPath, folder.owner, {}, 0};
      std::string refusal;
      Answer answer = QueryDoor(door, refusal);
      if (answer == Answer::kAnswered) search.doors.push_back(door);
      if (answer == Answer::kBusy) search.busy.push_back(door);
      if (answer == Answer::kRefused) search.notes.push_back("not using " + ShownText(socketPath) + ": " + refusal);
    }
  }
  return search;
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
