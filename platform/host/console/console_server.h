// The door's side of the sysop's console: a Unix-domain socket in a private run folder that
// quorvsysop attaches to. Everything is non-blocking and driven from the host's own poll, so
// a console never slows the door or the caller.
//
// Folder and socket names: console_names.h. The folder is made 0700, and refused when it
// exists with looser rights, another owner or as a link. Socket: node<N>.sock (0600);
// node<N>-<pid>.sock when a live door holds that name; a stale one (no door behind it) is
// replaced. The doors of a folder judge and bind a name under a lock
// (node<N>.sock.lock beside it), so two doors of one node starting together each get a
// socket of their own; a door never removes a socket another door listens on.
//
// One console controls at a time (its keys reach the door); any further console attaches as
// a watcher: it gets the screen and a "watcher" message, and its keys are ignored. A watcher
// stays one when the controller leaves; the next console to attach controls. Only the
// door's own user (or root) is served, whatever the socket's rights. A peer
// that sends garbage or another protocol version is closed; a console that stops reading
// has its updates dropped (at most one screen is held for it) and gets the whole screen
// when it reads again.
//
// Places: kMaxClients consoles are served, and one connection more is taken so that its
// hello can be heard when they are all in use. A connection that has not said hello within
// kHelloNanos is closed; when a new one finds every connection taken, the oldest that has
// not said hello makes room (it is told "the node's console is busy"). A console's hello
// that finds all places taken puts out the oldest watcher (told so): a silent or deaf
// watcher never keeps out a console that may control. The controller is never put out.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/console/console_names.h"
#include "platform/host/console/console_protocol.h"

namespace host {

// Makes the folder (mode 0700) or checks an existing one; "" when it is fit, else why not.
std::string PrepareConsoleRunDirectory(const std::string& directory);
// The checks on an existing folder, shared by the door and quorvsysop: a directory (not a
// link), owned by owner or root, with no rights for group or others. "" when fit, else why.
// ownerFound (when given) is set to the folder's owner once it could be looked at.
std::string CheckConsoleRunDirectory(const std::string& directory, unsigned owner, unsigned* ownerFound = nullptr);

class ConsoleServer {
 public:
  static constexpr size_t kMaxClients = 8;
  // One connection more than the consoles served, so a hello is heard when all are in use.
  static constexpr size_t kMaxConnections = kMaxClients + 1;
  static constexpr size_t kMaxPollFds = kMaxConnections + 1;
  // A connection must say hello within this time (quorvsysop says it at once).
  static constexpr int64_t kHelloNanos = 2'000'000'000;
  // What a connection put out to make room is told.
  static constexpr const char* kBusyText = "the node's console is busy";

  // clock: monotonic nanoseconds (the tests set their own).
  explicit ConsoleServer(int64_t (*clock)() = nullptr);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Makes the folder and listens on the node's socket. "" on success, else why there is no
  // console (for the sysop, never for the caller).
  std::string Open(const std::string& directory, int node);
  bool IsOpen() const { return listenFd_ >= 0; }
  const std::string& Path() const { return path_; }
  // The wall's absolute path, told to each console after its hello ("": not told).
  void SetWallPath(const std::string& path) { wallPath_ = path; }
  // Closes every console and removes the socket. Safe to call more than once.
  void Remove();

  // The descriptors to add to the host's wait (listening socket, each console; output
  // wanted only while some is held). Returns how many were written (at most kMaxPollFds).
  size_t PollFds(pollfd* out) const;
  // Accepts, reads and writes whatever is ready without blocking, and closes connections
  // whose hello is overdue. Keys of the controlling console are appended to keys.
  void Service(std::vector<uint16_t>& keys);
  // The clock's time by which Service must run again (a connection's hello falls due), or
  // -1 when nothing is due: a door nobody connects to is never woken for its consoles.
  int64_t NextDeadline() const;
  // The door's screen as it stands; sent to every console that can take it now.
  void Publish(const console::Screen& screen);
  bool HasController() const;
  // Tells the controlling console to run the sysop's shell. False when none is attached.
  bool StartShell();
  // After StartShell: true once the console said its shell ended, or it went away.
  bool ShellOver() const { return !shellRunning_; }
  size_t ClientCount() const { return clients_.size(); }

 private:
  struct Client;
  void Accept();
  void Read(Client& client, std::vector<uint16_t>& keys);
  void Write(Client& client);
  void Queue(Client& client, const std::string& frame);
  void QueueScreen(Client& client);
  void Close(size_t index);
  void PutOut(Client& client, const std::string& why);
  bool MakeRoomForConnection();
  void MakeRoomForConsole(const Client& newcomer);
  int64_t Now() const;

  int listenFd_ = -1;
  std::string path_;
  // The socket file this door bound: Remove unlinks path_ only while it is still that one.
  dev_t boundDevice_ = 0;
  ino_t boundInode_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
  bool haveScreen_ = false;
  console::Screen screen_;
  std::string screenFrame_;
  std::string wallPath_;
  bool shellRunning_ = false;
  int64_t (*clock_)() = nullptr;
};

}  // namespace host
