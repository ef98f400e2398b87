#include "wall/wall_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/path_text.h"
#include "platform/dos.h"

namespace wall_owner {

namespace {

constexpr int kLinkLimit = 40;  // as the kernel's own limit on links in one path
constexpr uid_t kKeep = static_cast<uid_t>(-1);  // setres[ug]id: this id stays

// The user's name and groups; a uid without an entry (a BBS user made by number) keeps only
// the group of what it owns.
void FillUser(Owner& owner) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(owner.uid, &entry, buffer, sizeof buffer, &found) != 0 || !found) {
    owner.name = "uid " + std::to_string(owner.uid);
    return;
  }
  owner.name = found->pw_name;
  owner.gid = found->pw_gid;
  int count = 64;
  owner.groups.resize(static_cast<size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, owner.groups.data(), &count) < 0) {
    owner.groups.resize(static_cast<size_t>(count));
    ::getgrouplist(found->pw_name, found->pw_gid, owner.groups.data(), &count);
  }
  owner.groups.resize(static_cast<size_t>(count));
}

}  // namespace

Owner WallOwner(const Text& wallName) {
  Owner owner;
  std::string path = HostPath(wallName.View());
  if (path.empty()) return owner;
  auto consider = [&owner](const struct stat& st) {
    if (owner.found || st.st_uid == 0) return;
    owner.found = true;
    owner.uid = st.st_uid;
    owner.gid = st.st_gid;
  };
  struct stat st;
  for (int hops = 0; hops <= kLinkLimit && ::lstat(path.c_str(), &st) == 0; ++hops) {
    consider(st);
    if (!S_ISLNK(st.st_mode)) break;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) == target.size()) break;
    target.resize(static_cast<size_t>(n));
    path = target[0] == '/' ? target : ContainingFolder(path) + "/" + target;
  }
  if (::lstat(ContainingFolder(path).c_str(), &st) == 0) consider(st);
  if (owner.found) FillUser(owner);
  return owner;
}

ActingAs::ActingAs(const Text& wallName, const char* program) {
  if (::geteuid() != 0) return;
  owner_ = WallOwner(wallName);
  if (!owner_.found) return;
  savedGid_ = ::getegid();
  int count = ::getgroups(0, nullptr);
  if (count > 0) {
    savedGroups_.resize(static_cast<size_t>(count));
    count = ::getgroups(count, savedGroups_.data());
    savedGroups_.resize(static_cast<size_t>(count > 0 ? count : 0));
  }
  // Groups first, while still root; the real and saved ids stay root's, for the way back.
  if (::setgroups(owner_.groups.size(), owner_.groups.data()) != 0 || ::setresgid(kKeep, owner_.gid, kKeep) != 0 ||
      ::setresuid(kKeep, owner_.uid, kKeep) != 0) {
    int error = errno;
    BackToRoot();
    error_ = "run as root, " + std::string(program) + " works on a wall only as its owner, " + owner_.name +
             ", and cannot become that user: " + std::strerror(error);
    return;
  }
  switched_ = true;
}

ActingAs::~ActingAs() {
  // Back to root for whatever the program does next (the console goes on). Should that fail,
  // the program stays the owner: less, never more.
  if (switched_) BackToRoot();
}

bool ActingAs::BackToRoot() {
  return ::setresuid(kKeep, 0, kKeep) == 0 && ::setresgid(kKeep, savedGid_, kKeep) == 0 &&
         ::setgroups(savedGroups_.size(), savedGroups_.data()) == 0;
}

std::string ActingAs::Note() const {
  return switched_ ? " (run as root, as the wall's owner, " + owner_.name + ")" : "";
}

}  // namespace wall_owner
