// The BinkleyTerm-style outbound of FTS-5005, as far as a board's packets need it: the lines
// of a flow file (*.flo, *.hlo, ...: one file to send per line, its first character saying
// what becomes of the file once sent) and the busy lock (*.bsy) a program holds while it
// changes a node's outbound files. A lock found held is respected, however old: whether it is
// stale is its owner's or the sysop's to say.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "ftn/address.h"

namespace ftn {

enum class FlowAction {
  kSend,          // no prefix, or '@': send and leave the file
  kSendTruncate,  // '#': send, then truncate the file to nothing
  kSendDelete,    // '^' or '-': send, then delete the file
  kSkip,          // '~' (a line already dealt with) or '!' (never dealt with): not sent
};

struct FlowLine {
  FlowAction action = FlowAction::kSend;
  std::string path;  // the file named, its prefix left off
};

// The name a link's outbound files share, before their extension: a node's net and node in
// four hex digits each ("03e70003"), a point's number in eight (in its boss's *.pnt folder).
std::string FlowBaseName(const Address& link);

// The lines of a flow file, in order; CR LF or LF ended, blank lines left out.
std::vector<FlowLine> ParseFlowFile(std::string_view text);

// The busy lock at a path ("<outbound>/03e70002.bsy"): taken by creating the file, never
// by replacing one, and given back by removing the very file it made.
class BusyLock {
 public:
  enum class Result { kTaken, kHeld, kFailed };

  BusyLock() = default;
  ~BusyLock() { Release(); }
  BusyLock(const BusyLock&) = delete;
  BusyLock& operator=(const BusyLock&) = delete;

  // Takes the lock at path (the file holds this process's id, as mailers write it). kHeld
  // when the file is there already; kFailed when it cannot be made (error says why).
  Result Take(const std::string& path);
  // Removes the lock's file, unless another program has replaced it meanwhile (the file is
  // not the one made, or holds another id).
  void Release();
  bool Held() const { return held_; }
  const std::string& Error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
  bool held_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace ftn
