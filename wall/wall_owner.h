// Whose a wall is, for quorvsysop and quorvnet run as root. A node folder, its quorv.dat (or
// the link there) and the shared wall are the BBS user's, who may plant links in them; root
// that followed those would read, create or write files of its own. So root works on a wall
// only as the wall's owner: the program's effective user and groups become the owner's for the
// operation, and root can do nothing there that the owner could not.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace wall_owner {

struct Owner {
  bool found = false;  // someone other than root owns a part of the way to the wall
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
  std::string name;  // the user's name, else "uid N"
};

// The first owner other than root along the way to the wall wallName names: the name itself
// (a link a node's user made), each link it leads through, the real file, and the real
// file's folder (where the removal file is made). Not found when all are root's.
Owner WallOwner(const Text& wallName);

// While it lives, a program run as root acts as the owner of the wall wallName names (a
// program not run as root, or a wall that is root's alone, stays as it is). Error() says why
// nothing may be done when the switch could not be made or there is no wall to ask about.
class ActingAs {
 public:
  // program names the one acting in Error()'s text.
  explicit ActingAs(const Text& wallName, const char* program = "quorvsysop");
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

  const std::string& Error() const { return error_; }
  // "" when not acting; else " (run as root, as the wall's owner NAME)", for messages.
  std::string Note() const;
  // Whether the program now acts as the owner, and who that is (meaningful only then).
  bool Acting() const { return switched_; }
  const Owner& ActingOwner() const { return owner_; }

 private:
  bool BackToRoot();

  bool switched_ = false;
  Owner owner_;
  gid_t savedGid_ = 0;
  std::vector<gid_t> savedGroups_;
  std::string error_;
};

}  // namespace wall_owner
