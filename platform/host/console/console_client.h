// The console client's side (quorvsysop): which run folders it trusts, which peers, what of
// a door's text reaches the sysop's terminal, and when a door may have it start a shell;
// connecting to a door and finding the running ones. Nothing a door sends is trusted: a
// folder another user made, or a socket another user serves in it, could be a fake door.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/console/console_protocol.h"

namespace host::console {

// A door's text (CP437 bytes: a caller's name, a line, a bye's reason) as UTF-8 for the
// sysop's terminal: every byte shows as its glyph, so no control byte ever reaches it.
std::string ShownText(const std::string& cp437);

// A run folder to look in and the user whose doors it holds.
struct RunFolder {
  std::string path;
  unsigned owner = 0;
};

// The owner a folder's name pins (/tmp/quorv-<uid>, /run/user/<uid>/quorv), or -1 when the
// name says nothing.
long PinnedOwner(const std::string& folder);

// Checks a folder for a client of user uid: as the door checks its own (a directory, not a
// link, no rights for group or others), owned by uid or root; root may look in another
// user's folder, whose owner its name pins when it has such a name. Fills folder.owner.
// "" when fit, else why not.
std::string CheckClientFolder(const std::string& path, unsigned uid, RunFolder& folder);

// The folders to look in, each once: QUORV_RUN_DIR alone when it is set; else the one this
// environment gives (as the door finds its own), then every other a door of this user may
// have chosen in its own environment (tmp/quorv-<uid>, runUser/<uid>/quorv), and for root
// every user's in tmp (quorv-<uid>) and runUser (<uid>/quorv) too.
std::vector<std::string> ClientFolders(const std::function<const char*(const char*)>& getEnv, unsigned uid,
                                       const std::string& tmp = "/tmp", const std::string& runUser = "/run/user");

// The peer on a connected socket must be the folder's owner or root. "" when it is, else why.
std::string CheckPeer(int fd, unsigned owner);
// The process serving a connected socket (the door that listens), or 0 when unknown.
long PeerPid(int fd);

// Connects to the socket at path without waiting: a door whose queue of connections is full
// fails with EAGAIN (busy) rather than holding the sysop. Blocking afterwards; -1 with errno
// set when it fails.
int ConnectSocket(const std::string& path);
// Sends all of bytes (no SIGPIPE); false when the peer has gone.
bool SendAll(int fd, const std::string& bytes);

// What a door's socket answered.
enum class Answer {
  kAnswered,  // a door served it
  kNoDoor,    // nobody listens
  kBusy,      // a door listens but takes no connection (or says nothing) now
  kRefused,   // the peer is not the folder's owner (or root)
};

// A door found in a run folder: its socket, the folder's owner, what it said of its call and
// the process serving it (0: unknown).
struct Door {
  std::string path;
  unsigned owner = 0;
  Summary summary;
  long pid = 0;
};

// Connects to a door's socket and checks who serves it: the descriptor, or -1 with why (and
// for kRefused, refusal) set.
int ConnectDoor(const std::string& path, unsigned owner, Answer& why, std::string& refusal);
// Asks the door at door.path for its summary and fills door.summary and door.pid.
Answer QueryDoor(Door& door, std::string& refusal, int waitMillis = 1000);

// The console sockets in a folder, sorted by name (none when it cannot be read).
std::vector<std::string> SocketsIn(const std::string& folder);

// The running doors in every folder ClientFolders gives.
struct DoorSearch {
  std::vector<Door> doors;
  std::vector<Door> busy;           // listening, not answering
  std::vector<std::string> looked;  // every folder looked in
  std::vector<std::string> notes;   // folders and sockets passed over, and why
};
DoorSearch FindDoors(const std::function<const char*(const char*)>& getEnv, unsigned uid);

// A door may have the console run the sysop's shell only right after the sysop pressed
// Alt-D here: one Alt-D, one shell. Times are monotonic nanoseconds.
class ShellGate {
 public:
  static constexpr int64_t kAskedNanos = 10'000'000'000;  // a busy door acts within this
  void NoteSent(const std::vector<uint16_t>& keys, int64_t now);
  // True (and the request used up) when a shell start now answers the sysop's Alt-D.
  bool Allow(int64_t now);

 private:
  int64_t askedAt_ = -1;
};

}  // namespace host::console
