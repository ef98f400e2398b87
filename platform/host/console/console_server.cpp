// The door's console socket: folder and socket set-up, and the non-blocking service of the
// attached consoles.
#include "platform/host/console/console_server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/posix_facts.h"

namespace host {

namespace {

constexpr size_t kReadChunk = 4096;
// Bytes read from one console per service round: a flooding console cannot hold the door.
constexpr size_t kReadBudget = 4 * kReadChunk;
// Control messages held for a console beyond its screen; one that lets more pile up is
// not reading and is closed.
const size_t kOutputLimit = 4 * console::MaxFrameSize();

std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// True when a door answers on the socket at path. Never blocks (a door whose backlog is full
// answers EAGAIN), since the caller holds the name's lock meanwhile.
bool SomeoneListens(const std::string& path) {
  sockaddr_un address{};
  if (!console::FillUnixAddress(path, address)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool live = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN ||
              errno == EINPROGRESS;
  close(fd);
  return live;
}

// How long a door waits for another to finish taking a name: that takes microseconds, so
// only a door stopped in the middle of it holds the lock this long.
constexpr int64_t kNameLockNanos = 1'000'000'000;
constexpr useconds_t kNameLockPollMicros = 2000;

// The doors of a folder decide that a node's name is stale and bind it under this lock
// (flock on <name>.lock beside it), so two doors of one node starting together never take
// each other's socket: between one door's bind and its listen another would find the name
// refusing connections and remove it. The lock file stays; removing it would race.
class NameLock {
 public:
  explicit NameLock(const std::string& path) {
    fd_ = open(console::SocketLockPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    int64_t giveUp = MonotonicNanos() + kNameLockNanos;
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (MonotonicNanos() >= giveUp) break;
      usleep(kNameLockPollMicros);
    }
    close(fd_);
    fd_ = -1;
  }
  ~NameLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace

std::string CheckConsoleRunDirectory(const std::string& directory, unsigned owner, unsigned* ownerFound) {
  struct stat info {};
  if (lstat(directory.c_str(), &info) != 0) {
    return "cannot check the console folder " + directory + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return "the console folder " + directory + " is not a directory";
  if (ownerFound) *ownerFound = info.st_uid;
  if (info.st_uid != owner && info.st_uid != 0) {
    return "the console folder " + directory + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & 077) != 0) {
    return "the console folder " + directory + " has mode " + Octal(info.st_mode) +
           "; only its owner may use it (chmod 700)";
  }
  return "";
}

std::string PrepareConsoleRunDirectory(const std::string& directory) {
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot make the console folder " + directory + ": " + std::strerror(errno);
  }
  return CheckConsoleRunDirectory(directory, static_cast<unsigned>(geteuid()));
}

struct ConsoleServer::Client {
  int fd = -1;
  console::Decoder decoder;
  std::string out;
  size_t sent = 0;
  bool greeted = false;  // its hello came
  int64_t helloBy = 0;   // closed when no hello came by then
  console::Role role = console::Role::kConsole;
  bool controller = false;
  bool stale = false;    // a screen was dropped while it was not reading
  bool closing = false;  // close once its output is gone
  size_t Pending() const { return out.size() - sent; }
  // The peer has gone (or failed): nothing more is read from it or sent to it.
  void Lost() {
    closing = true;
    out.clear();
    sent = 0;
  }
};

ConsoleServer::ConsoleServer(int64_t (*clock)()) : clock_(clock) {}
ConsoleServer::~ConsoleServer() { Remove(); }

int64_t ConsoleServer::Now() const { return clock_ ? clock_() : MonotonicNanos(); }

int64_t ConsoleServer::NextDeadline() const {
  int64_t next = -1;
  for (const auto& client : clients_) {
    if (client->greeted || client->closing) continue;
    if (next < 0 || client->helloBy < next) next = client->helloBy;
  }
  return next;
}

std::string ConsoleServer::Open(const std::string& directory, int node) {
  if (IsOpen()) return "";
  std::string error = PrepareConsoleRunDirectory(directory);
  if (!error.empty()) return error;
  std::string path = console::NodeSocketPath(directory, node);
  std::string ownName = console::OwnSocketPath(directory, node, getpid());
  // Held from the look at the name to the listen: while it is held no other door of the
  // folder judges the name, and a door listening there is found listening.
  NameLock lock(path);
  struct stat info {};
  if (!lock.Held()) {
    // No lock: the node's name may be in another door's hands; take one nobody else uses.
    path = ownName;
  } else if (lstat(path.c_str(), &info) == 0) {
    // Another live door of this node (a misconfigured BBS; every WWIV node reads as node 1)
    // keeps its name; a socket left by a door that died is ours to replace. Anything else
    // there is left alone.
    if (!S_ISSOCK(info.st_mode) || SomeoneListens(path)) path = ownName;
  }
  // A socket of this name left now is a dead door's: the node's name was judged stale under
  // the lock, and our own pid's name is no other live door's.
  if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(path.c_str());
  sockaddr_un address{};
  if (!console::FillUnixAddress(path, address)) return "the console socket name " + path + " is too long";
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string("cannot make the console socket: ") + std::strerror(errno);
  // The socket is made 0600 from the start (no moment with looser rights).
  mode_t old = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int bindError = errno;
  umask(old);
  if (bound != 0 || listen(fd, 4) != 0) {
    if (bound != 0) errno = bindError;
    std::string why = "cannot listen on " + path + ": " + std::strerror(errno);
    close(fd);
    return why;
  }
  chmod(path.c_str(), 0600);
  struct stat made {};
  if (lstat(path.c_str(), &made) == 0) {
    boundDevice_ = made.st_dev;
    boundInode_ = made.st_ino;
  }
  listenFd_ = fd;
  path_ = path;
  return "";
}

void ConsoleServer::Remove() {
  while (!clients_.empty()) Close(clients_.size() - 1);
  if (listenFd_ >= 0) {
    // The name goes while the door still listens: a door starting now finds it live (and
    // takes a name of its own) or gone, never refusing and its own to replace. And only the
    // socket this door bound goes: where a cleaner of /tmp or the sysop removed it and a
    // newer door took the name, that door's socket stays.
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == boundDevice_ &&
        info.st_ino == boundInode_) {
      unlink(path_.c_str());
    }
    close(listenFd_);
    listenFd_ = -1;
  }
  shellRunning_ = false;
}

size_t ConsoleServer::PollFds(pollfd* out) const {
  size_t count = 0;
  if (listenFd_ < 0) return 0;
  out[count++] = {listenFd_, POLLIN, 0};
  for (const auto& client : clients_) {
    short events = client->closing ? 0 : POLLIN;
    if (client->Pending() > 0) events |= POLLOUT;
    out[count++] = {client->fd, events, 0};
  }
  return count;
}

void ConsoleServer::Accept() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // The folder and socket rights already keep others out; the peer's own word settles it.
    ucred peer{};
    socklen_t length = sizeof peer;
    bool allowed = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                   (peer.uid == geteuid() || peer.uid == 0);
    if (!allowed || (clients_.size() >= kMaxConnections && !MakeRoomForConnection())) {
      close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->helloBy = Now() + kHelloNanos;
    std::string hello;
    console::EncodeHello(hello, console::Role::kDoor);
    Queue(*client, hello);
    clients_.push_back(std::move(client));
  }
}

// Tells a connection why it is put out (as far as it reads) and has it closed.
void ConsoleServer::PutOut(Client& client, const std::string& why) {
  if (client.closing) return;
  std::string bye;
  console::EncodeBye(bye, why);
  Queue(client, bye);
  client.closing = true;
}

// Every connection is taken and another comes: one that is going anyway, else the oldest
// that has not said hello, is closed now. There is always one (at most kMaxClients say
// hello), so a console that says hello at once always gets in.
bool ConsoleServer::MakeRoomForConnection() {
  size_t victim = clients_.size();
  for (size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i]->closing) {
      victim = i;
      break;
    }
    if (!clients_[i]->greeted && victim == clients_.size()) victim = i;
  }
  if (victim == clients_.size()) return false;
  PutOut(*clients_[victim], kBusyText);
  Write(*clients_[victim]);
  Close(victim);
  return true;
}

// A console's hello when every place is taken: the oldest watcher makes room.
void ConsoleServer::MakeRoomForConsole(const Client& newcomer) {
  size_t consoles = 0;
  Client* oldestWatcher = nullptr;
  for (auto& client : clients_) {
    if (client.get() == &newcomer || client->closing || !client->greeted) continue;
    if (client->role != console::Role::kConsole) continue;
    ++consoles;
    if (!client->controller && !oldestWatcher) oldestWatcher = client.get();
  }
  if (consoles >= kMaxClients && oldestWatcher) {
    PutOut(*oldestWatcher, "another console took this watcher's place");
  }
}

void ConsoleServer::Queue(Client& client, const std::string& frame) {
  if (client.Pending() == 0) {
    client.out.clear();
    client.sent = 0;
  }
  if (client.Pending() + frame.size() > kOutputLimit) {
    client.closing = true;  // it stopped reading long ago; Write drops it
    client.out.clear();
    client.sent = 0;
    return;
  }
  client.out += frame;
}

void ConsoleServer::QueueScreen(Client& client) {
  if (!haveScreen_ || !client.greeted || client.closing) return;
  // A console still busy with earlier output gets this screen later, whole.
  if (client.Pending() > 0) {
    client.stale = true;
    return;
  }
  client.stale = false;
  Queue(client, screenFrame_);
}

void ConsoleServer::Publish(const console::Screen& screen) {
  if (haveScreen_ && screen == screen_) return;
  screen_ = screen;
  haveScreen_ = true;
  screenFrame_.clear();
  console::EncodeScreen(screenFrame_, screen_);
  for (auto& client : clients_) {
    if (client->role == console::Role::kConsole) QueueScreen(*client);
  }
}

bool ConsoleServer::HasController() const {
  for (const auto& client : clients_) {
    if (client->controller && !client->closing) return true;
  }
  return false;
}

bool ConsoleServer::StartShell() {
  for (auto& client : clients_) {
    if (client->controller && !client->closing) {
      std::string frame;
      console::EncodeEmpty(frame, console::Type::kShellStart);
      Queue(*client, frame);
      shellRunning_ = true;
      return true;
    }
  }
  return false;
}

void ConsoleServer::Read(Client& client, std::vector<uint16_t>& keys) {
  size_t budget = kReadBudget;
  uint8_t chunk[kReadChunk];
  while (budget > 0 && !client.closing) {
    ssize_t n = recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      client.Lost();
      return;
    }
    budget -= std::min(budget, static_cast<size_t>(n));
    client.decoder.Feed(chunk, static_cast<size_t>(n));
    console::Message message;
    for (;;) {
      console::DecodeResult result = client.decoder.Next(message);
      if (result == console::DecodeResult::kNeedMore) break;
      if (result != console::DecodeResult::kMessage) {
        std::string bye;
        if (result == console::DecodeResult::kBadVersion) {
          console::EncodeBye(bye, "this door speaks console protocol version " + std::to_string(console::kVersion));
        }
        client.out.erase(0, client.sent);
        client.sent = 0;
        client.out += bye;
        client.closing = true;
        return;
      }
      if (!client.greeted) {
        if (message.type != console::Type::kHello || message.role == console::Role::kDoor) {
          client.closing = true;
          client.out.clear();
          client.sent = 0;
          return;
        }
        client.greeted = true;
        client.role = message.role;
        if (client.role == console::Role::kQuery) {
          // A list wants one look: the summary in a screen, then goodbye.
          if (haveScreen_) Queue(client, screenFrame_);
          std::string bye;
          console::EncodeBye(bye, "");
          Queue(client, bye);
          client.closing = true;
          return;
        }
        MakeRoomForConsole(client);
        std::string wall;
        console::EncodeWall(wall, wallPath_);
        Queue(client, wall);
        if (HasController()) {
          std::string watcher;
          console::EncodeEmpty(watcher, console::Type::kWatcher);
          Queue(client, watcher);
        } else {
          client.controller = true;
        }
        QueueScreen(client);
        continue;
      }
      switch (message.type) {
        case console::Type::kKeys:
          // Keys typed during the shell were meant for the shell, not the door.
          if (client.controller && !shellRunning_) keys.insert(keys.end(), message.keys.begin(), message.keys.end());
          break;
        case console::Type::kShellEnd:
          if (client.controller) shellRunning_ = false;
          break;
        case console::Type::kBye:
          client.closing = true;
          client.out.clear();
          client.sent = 0;
          return;
        default:
          // A console has no business sending the door's messages.
          client.closing = true;
          client.out.clear();
          client.sent = 0;
          return;
      }
    }
  }
}

void ConsoleServer::Write(Client& client) {
  while (client.Pending() > 0) {
    ssize_t n = send(client.fd, client.out.data() + client.sent, client.Pending(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      client.Lost();
      return;
    }
    client.sent += static_cast<size_t>(n);
  }
  client.out.clear();
  client.sent = 0;
  if (client.stale) QueueScreen(client);
  if (client.Pending() > 0) Write(client);
}

void ConsoleServer::Close(size_t index) {
  Client& client = *clients_[index];
  if (client.controller && shellRunning_) shellRunning_ = false;  // nobody is left to end it
  close(client.fd);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ConsoleServer::Service(std::vector<uint16_t>& keys) {
  if (listenFd_ < 0) return;
  Accept();
  for (auto& client : clients_) {
    if (!client->closing) Read(*client, keys);
  }
  // What came has been read: a connection still silent at its deadline is closed.
  int64_t now = Now();
  for (auto& client : clients_) {
    if (!client->greeted && !client->closing && now >= client->helloBy) client->Lost();
    Write(*client);
  }
  for (size_t i = clients_.size(); i-- > 0;) {
    // A closing console had its one chance to take its last words (they are small).
    if (clients_[i]->closing) Close(i);
  }
}

}  // namespace host
