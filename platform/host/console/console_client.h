// The console client's side (quorvsysop): which run folders it trusts, which peers, what of
// a door's text reaches the sysop's terminal, and when a door may have it start a shell.
// Nothing a door sends is trusted: a folder another user made, or a socket another user
// serves in it, could be a fake door.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// The folders to look in: the user's own (from the environment, as the door finds it), and
// for root without QUORV_RUN_DIR every user's in tmp (quorv-<uid>) and runUser
// (<uid>/quorv) too, each once, the own one first.
std::vector<std::string> ClientFolders(const std::function<const char*(const char*)>& getEnv, unsigned uid,
                                       const std::string& tmp = "/tmp", const std::string& runUser = "/run/user");

// The peer on a connected socket must be the folder's owner or root. "" when it is, else why.
std::string CheckPeer(int fd, unsigned owner);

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
