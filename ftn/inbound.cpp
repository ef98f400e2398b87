#include "ftn/inbound.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/path_text.h"
#include "base/posix_facts.h"
#include "ftn/named_file.h"
#include "ftn/packet_file.h"

namespace ftn {
namespace {

// Names tried in bad/ or the keep folder before giving up on a file: "x.pkt", "x.1.pkt", ...
constexpr int kNameTries = 1000;

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// The names in folder, sorted; false when it cannot be read (errno says why).
bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return true;
}

// Reads at most bound bytes and one more from fd (closed here); false on a read error.
bool ReadBounded(int fd, size_t bound, std::string& bytes) {
  bool ok = ReadToLimit(fd, bytes, bound + 1) == 0;
  ::close(fd);
  return ok;
}

// A flow file as read, each line with its own ending so that what is kept is written back as
// it was.
struct FlowFile {
  std::string path;
  struct stat file {};
  std::vector<std::string> raw;
  std::vector<bool> dropped;
};

// Splits a flow file's text into its lines, each with its line end.
std::vector<std::string> RawLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Reads the flow file at path, checked as any named file is; "" or why it was refused.
std::string ReadFlowFile(const std::string& path, FlowFile& flow) {
  NamedFileError error = NamedFileError::kNone;
  int fd = OpenNamedFile(path, error);
  if (fd < 0) return NamedFileErrorText(error);
  if (::fstat(fd, &flow.file) != 0) {
    ::close(fd);
    return NamedFileErrorText(NamedFileError::kUnreadable);
  }
  std::string text;
  if (!ReadBounded(fd, kMaxFlowFile, text)) return NamedFileErrorText(NamedFileError::kUnreadable);
  if (text.size() > kMaxFlowFile) return "over the flow file's bound of " + std::to_string(kMaxFlowFile) + " bytes";
  flow.path = path;
  flow.raw = RawLines(text);
  flow.dropped.assign(flow.raw.size(), false);
  return "";
}

// A line's file as the path to open: as written when absolute, else from the flow file's folder.
std::string LinePath(const FlowFile& flow, const std::string& named) {
  return !named.empty() && named[0] == '/' ? named : ContainingFolder(flow.path) + "/" + named;
}

struct Reference {
  size_t flow = 0;
  size_t line = 0;
  FlowAction action = FlowAction::kSend;
};

// One file to read, however many lines name it.
struct Candidate {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  bool laid = false;  // in the folder itself: the door's to delete
  std::vector<Reference> references;
};

enum class Fate { kDelete, kTruncate, kLeave };

// What becomes of a file once done: deleted when any line (or its being laid) says so, else
// truncated when any says so, else left.
Fate FateOf(const Candidate& c) {
  bool truncate = false;
  if (c.laid) return Fate::kDelete;
  for (const Reference& r : c.references) {
    if (r.action == FlowAction::kSendDelete) return Fate::kDelete;
    truncate = truncate || r.action == FlowAction::kSendTruncate;
  }
  return truncate ? Fate::kTruncate : Fate::kLeave;
}

// Whether path is still the very file read (nobody swapped it meanwhile).
bool StillTheFile(const std::string& path, dev_t device, ino_t inode) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == device && now.st_ino == inode;
}

// The name tried the n-th time for name in a folder: "x.pkt", then "x.1.pkt", "x.2.pkt", ...
std::string NthName(const std::string& name, int n) {
  if (n == 0) return name;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
  return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

// Gives from (a path) the name to in the folder dirFd without replacing a file there.
int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return -1;
  ::unlinkat(fromDir, from.c_str(), 0);
  return 0;
}

// A folder the scan puts files into (bad/ or the keep folder), opened once.
class TargetFolder {
 public:
  TargetFolder(std::string path, bool makePrivate) : path_(std::move(path)), makePrivate_(makePrivate) {}
  ~TargetFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  TargetFolder(const TargetFolder&) = delete;
  TargetFolder& operator=(const TargetFolder&) = delete;

  const std::string& Path() const { return path_; }

  // Moves the file at path (the one read: device, inode) in, under its own name or a free
  // one; across file systems by a copy. The path it has there, or "" with error set.
  std::string MoveIn(const std::string& path, dev_t device, ino_t inode, std::string& error) {
    if (!Open(error)) return "";
    const std::string name = FileNamePart(path);
    for (int n = 0; n < kNameTries; ++n) {
      const std::string to = NthName(name, n);
      if (RenameNoReplace(AT_FDCWD, path, fd_, to) == 0) return path_ + "/" + to;
      if (errno == EXDEV) {
        std::string copied = CopyIn(path, device, inode, error);
        if (!copied.empty() && ::unlink(path.c_str()) != 0) {
          error = Reason("cannot remove " + path + " after copying it to " + copied);
        }
        return copied;
      }
      if (errno != EEXIST) {
        error = Reason("cannot move " + path + " into " + path_);
        return "";
      }
    }
    error = "no free name in " + path_ + " for " + name;
    return "";
  }

  // Copies the file at path (the one read) in, whole before it has its name.
  std::string CopyIn(const std::string& path, dev_t device, ino_t inode, std::string& error) {
    if (!Open(error)) return "";
    int from = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat file {};
    if (from < 0 || ::fstat(from, &file) != 0 || file.st_dev != device || file.st_ino != inode) {
      error = from < 0 ? Reason("cannot open " + path) : path + " was replaced while it was read";
      if (from >= 0) ::close(from);
      return "";
    }
    const std::string temp = ".quorv-" + std::to_string(::getpid()) + ".copy";
    int to = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, file.st_mode & 0666);
    if (to < 0) {
      error = Reason("cannot create " + path_ + "/" + temp);
      ::close(from);
      return "";
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;
      if (n < 0 || ::write(to, buffer, static_cast<size_t>(n)) != n) {
        ok = false;
        break;
      }
    }
    ok = ok && ::fsync(to) == 0;
    ok = ::close(to) == 0 && ok;
    ::close(from);
    if (ok) {
      const std::string name = FileNamePart(path);
      for (int n = 0; n < kNameTries; ++n) {
        const std::string named = NthName(name, n);
        if (RenameNoReplace(fd_, temp, fd_, named) == 0) return path_ + "/" + named;
        if (errno != EEXIST) break;
      }
    }
    error = Reason("cannot copy " + path + " into " + path_);
    ::unlinkat(fd_, temp.c_str(), 0);
    return "";
  }

 private:
  bool Open(std::string& error) {
    if (fd_ >= 0) return true;
    if (makePrivate_ && ::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
      error = Reason("cannot make " + path_);
      return false;
    }
    // bad/ is ours: a link put in its place is not followed out of the folder.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (makePrivate_ ? O_NOFOLLOW : 0);
    fd_ = ::open(path_.c_str(), flags);
    if (fd_ < 0) error = Reason("cannot open the folder " + path_);
    return fd_ >= 0;
  }

  std::string path_;
  bool makePrivate_;
  int fd_ = -1;
};

// Writes text over the flow file in place: for a file of the tosser's this process could not
// give back to it, which a renamed copy would leave ours (and the next scan would refuse).
// Lines are only ever removed, so what a crash halfway leaves past the end names files again.
std::string OverwriteFlowFile(const FlowFile& flow, const std::string& text) {
  int fd = ::open(flow.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat file {};
  bool same = fd >= 0 && ::fstat(fd, &file) == 0 && file.st_dev == flow.file.st_dev && file.st_ino == flow.file.st_ino;
  bool ok = same && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
            ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
  std::string why = ok ? "" : same || fd < 0 ? Reason("cannot rewrite " + flow.path) : flow.path + " was replaced while it was read";
  if (fd >= 0) ::close(fd);
  return why;
}

// Writes flow back without its dropped lines, whole under a temporary name, or removes it when
// it names nothing more; "" or what failed.
std::string RewriteFlowFile(const FlowFile& flow) {
  std::string text;
  for (size_t i = 0; i < flow.raw.size(); ++i) {
    if (!flow.dropped[i] && !ParseFlowFile(flow.raw[i]).empty()) text += flow.raw[i];
  }
  if (text.empty()) {
    return ::unlink(flow.path.c_str()) == 0 || errno == ENOENT ? "" : Reason("cannot remove " + flow.path);
  }
  if (::geteuid() != 0 && ::geteuid() != flow.file.st_uid) return OverwriteFlowFile(flow, text);
  const std::string temp = ContainingFolder(flow.path) + "/." + FileNamePart(flow.path) + ".quorv-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, flow.file.st_mode & 0666);
  if (fd < 0) return Reason("cannot create " + temp);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // The umask is not the tosser's: its file keeps its mode, and its owner where root rewrites it.
  ok = ok && ::fchmod(fd, flow.file.st_mode & 07777) == 0;
  if (ok && ::geteuid() == 0) ok = ::fchown(fd, flow.file.st_uid, flow.file.st_gid) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), flow.path.c_str()) != 0) {
    std::string why = Reason("cannot rewrite " + flow.path);
    ::unlink(temp.c_str());
    return why;
  }
  return "";
}

bool IsFlowFileOf(const std::string& name, const std::string& base) {
  return IsFlowFileName(name) && SameLetters(std::string_view(name).substr(0, name.size() - 4), base);
}

class Scan {
 public:
  Scan(const std::string& folder, const InboundOptions& options)
      : folder_(folder), options_(options), bad_(folder + "/" + kBadFolderName, true),
        keep_(options.keepFolder, false) {}

  InboundReport Run(const std::function<PacketTaken(const InboundPacket&)>& take) {
    struct stat folder {};
    if (::stat(folder_.c_str(), &folder) != 0) {
      report_.state = errno == ENOENT ? InboundReport::State::kMissing : InboundReport::State::kFailed;
      report_.error = Reason(folder_);
      return report_;
    }
    if (!S_ISDIR(folder.st_mode)) {
      report_.state = InboundReport::State::kFailed;
      report_.error = folder_ + ": not a folder";
      return report_;
    }
    BusyLock lock;
    report_.lockPath = folder_ + "/" + FlowBaseName(options_.link) + ".bsy";
    switch (lock.Take(report_.lockPath)) {
      case BusyLock::Result::kTaken: break;
      case BusyLock::Result::kHeld:
        report_.state = InboundReport::State::kBusy;
        return report_;
      case BusyLock::Result::kFailed:
        report_.state = InboundReport::State::kFailed;
        report_.error = lock.Error();
        return report_;
    }
    std::vector<std::string> names;
    if (!ListFolder(folder_, names)) {
      report_.state = InboundReport::State::kFailed;
      report_.error = Reason("cannot read " + folder_);
      return report_;
    }
    Collect(names);
    Process(take);
    return report_;
  }

 private:
  void Note(std::vector<InboundNote>& notes, const std::string& path, const std::string& reason,
            const std::string& movedTo = "") {
    notes.push_back({path, reason, movedTo});
  }

  // The candidate for the file at path, one per file however many lines name it; nullptr
  // when it is gone.
  Candidate* CandidateAt(const std::string& path) {
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) return nullptr;
    auto [at, made] = byFile_.try_emplace({file.st_dev, file.st_ino}, candidates_.size());
    if (made) candidates_.push_back({path, file.st_dev, file.st_ino, false, {}});
    return &candidates_[at->second];
  }

  void Collect(const std::vector<std::string>& names) {
    const std::string base = FlowBaseName(options_.link);
    for (const std::string& name : names) {
      if (!IsFlowFileOf(name, base)) continue;
      const std::string path = folder_ + "/" + name;
      FlowFile flow;
      std::string refused = ReadFlowFile(path, flow);
      if (!refused.empty()) {
        Note(report_.refused, path, refused);
        continue;
      }
      const size_t index = flows_.size();
      flows_.push_back(std::move(flow));
      FlowFile& f = flows_.back();
      bool changed = false;
      for (size_t i = 0; i < f.raw.size(); ++i) {
        std::vector<FlowLine> line = ParseFlowFile(f.raw[i]);
        if (line.empty() || line[0].action == FlowAction::kSkip) continue;
        const std::string file = LinePath(f, line[0].path);
        if (!IsPacketName(FileNamePart(file))) {
          Note(report_.refused, file, NamedFileErrorText(NamedFileError::kNotPacketName));
          continue;
        }
        Candidate* c = CandidateAt(file);
        if (!c) {
          // Sent or removed by someone else: the line names nothing any more.
          f.dropped[i] = changed = true;
          continue;
        }
        c->references.push_back({index, i, line[0].action});
      }
      if (changed) Rewrite(index);
    }
    for (const std::string& name : names) {
      if (!IsPacketName(name)) continue;
      if (Candidate* c = CandidateAt(folder_ + "/" + name)) c->laid = true;
    }
  }

  void Rewrite(size_t flow) {
    std::string failed = RewriteFlowFile(flows_[flow]);
    if (!failed.empty()) Note(report_.failures, flows_[flow].path, failed);
  }

  // Drops the lines naming c from their flow files, each rewritten once.
  void DropLines(const Candidate& c) {
    std::vector<size_t> touched;
    for (const Reference& r : c.references) {
      flows_[r.flow].dropped[r.line] = true;
      if (std::find(touched.begin(), touched.end(), r.flow) == touched.end()) touched.push_back(r.flow);
    }
    for (size_t flow : touched) Rewrite(flow);
  }

  // Truncates the file at path, the one read, to nothing.
  bool Truncate(const Candidate& c, std::string& error) {
    int fd = ::open(c.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat file {};
    bool same = fd >= 0 && ::fstat(fd, &file) == 0 && file.st_dev == c.device && file.st_ino == c.inode;
    bool ok = same && ::ftruncate(fd, 0) == 0;
    if (!ok) error = same || fd < 0 ? Reason("cannot truncate " + c.path) : c.path + " was replaced while it was read";
    if (fd >= 0) ::close(fd);
    return ok;
  }

  // Puts c where it goes once done (into target, when named, instead of away; a copy of a file
  // left where it is too, when copyLeft); false with error when something failed, and then its
  // lines stay.
  bool Dispose(const Candidate& c, TargetFolder* target, bool copyLeft, std::string& movedTo, std::string& error) {
    if (!StillTheFile(c.path, c.device, c.inode)) {
      error = c.path + " was replaced while it was read";
      return false;
    }
    switch (FateOf(c)) {
      case Fate::kDelete:
        if (target) {
          movedTo = target->MoveIn(c.path, c.device, c.inode, error);
          return !movedTo.empty();
        }
        if (::unlink(c.path.c_str()) != 0) {
          error = Reason("cannot remove " + c.path);
          return false;
        }
        return true;
      case Fate::kTruncate:
        if (target) {
          movedTo = target->CopyIn(c.path, c.device, c.inode, error);
          if (movedTo.empty()) return false;
        }
        return Truncate(c, error);
      case Fate::kLeave:
        if (target && copyLeft) {
          movedTo = target->CopyIn(c.path, c.device, c.inode, error);
          return !movedTo.empty();
        }
        return true;
    }
    return true;
  }

  void Process(const std::function<PacketTaken(const InboundPacket&)>& take) {
    size_t read = 0;
    bool stopped = false;
    for (Candidate& c : candidates_) {
      if (stopped || (options_.maxPackets != 0 && read >= options_.maxPackets)) {
        ++report_.remaining;
        continue;
      }
      PacketFileResult r = ReadPacketFile(c.path, options_.password, options_.limits);
      if (r.fileError == NamedFileError::kMissing) {
        DropLines(c);
        continue;
      }
      if (r.fileError != NamedFileError::kNone) {
        Note(report_.refused, c.path, NamedFileErrorText(r.fileError));
        continue;
      }
      ++read;
      // What was read is what is moved or removed: the identity of the descriptor read.
      c.device = r.device;
      c.inode = r.inode;
      std::string movedTo, error;
      if (r.packet.error != PacketError::kNone) {
        // bad/ shows the sysop every packet refused, even one whose file is not ours to move.
        if (Dispose(c, &bad_, true, movedTo, error)) {
          DropLines(c);
        } else {
          Note(report_.failures, c.path, error);
        }
        Note(report_.bad, c.path, PacketErrorText(r.packet.error), movedTo);
        continue;
      }
      InboundPacket packet;
      packet.path = c.path;
      packet.flowFile = c.references.empty() ? "" : flows_[c.references[0].flow].path;
      packet.packet = std::move(r.packet.packet);
      PacketTaken taken = take(packet);
      if (taken != PacketTaken::kTaken) {
        ++report_.left;
        stopped = taken == PacketTaken::kStop;
        continue;
      }
      ++report_.taken;
      if (Dispose(c, options_.keepFolder.empty() ? nullptr : &keep_, false, movedTo, error)) {
        DropLines(c);
      } else {
        Note(report_.failures, c.path, error);
      }
    }
  }

  const std::string folder_;
  const InboundOptions& options_;
  TargetFolder bad_;
  TargetFolder keep_;
  InboundReport report_;
  std::vector<FlowFile> flows_;
  std::vector<Candidate> candidates_;
  std::map<std::pair<dev_t, ino_t>, size_t> byFile_;
};

}  // namespace

bool IsFlowFileName(std::string_view name) {
  if (name.size() < 5 || name.find('/') != std::string_view::npos || name[name.size() - 4] != '.') return false;
  std::string_view extension = name.substr(name.size() - 3);
  for (const char* flavour : kFlowExtensions) {
    if (SameLetters(extension, flavour)) return true;
  }
  return false;
}

InboundReport ScanInbound(const std::string& folder, const InboundOptions& options,
                          const std::function<PacketTaken(const InboundPacket&)>& take) {
  Scan scan(folder, options);
  return scan.Run(take);
}

InboundStatus InboundFolderStatus(const std::string& folder, const Address& link) {
  InboundStatus status;
  std::vector<std::string> names;
  if (!ListFolder(folder, names)) {
    status.error = Reason(folder);
    return status;
  }
  status.ok = true;
  const std::string base = FlowBaseName(link);
  // A packet's file (device and inode), or none when path is no packet.
  using FileId = std::pair<dev_t, ino_t>;
  auto packetFile = [](const std::string& path) -> std::optional<FileId> {
    struct stat file {};
    if (!IsPacketName(FileNamePart(path)) || ::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return {};
    return FileId{file.st_dev, file.st_ino};
  };
  // A packet in the folder that a flow file names too (a tosser that keeps a link's packets in
  // its folder) waits once, as the flow file's.
  std::set<FileId> named;
  std::vector<FileId> laid;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (SameLetters(name, base + ".bsy")) status.busy = true;
    if (IsFlowFileName(name) && !IsFlowFileOf(name, base)) ++status.otherFlowFiles;
    if (std::optional<FileId> id = packetFile(path)) laid.push_back(*id);
    if (!IsFlowFileOf(name, base)) continue;
    ++status.flowFiles;
    FlowFile flow;
    if (!ReadFlowFile(path, flow).empty()) continue;
    for (const std::string& raw : flow.raw) {
      std::vector<FlowLine> line = ParseFlowFile(raw);
      if (line.empty() || line[0].action == FlowAction::kSkip) continue;
      if (std::optional<FileId> id = packetFile(LinePath(flow, line[0].path))) {
        ++status.flowPackets;
        named.insert(*id);
      }
    }
  }
  status.laidPackets = static_cast<size_t>(
      std::count_if(laid.begin(), laid.end(), [&](const FileId& id) { return named.count(id) == 0; }));
  std::vector<std::string> bad;
  if (ListFolder(folder + "/" + kBadFolderName, bad)) status.bad = bad.size();
  return status;
}

}  // namespace ftn
