// Packets as files: the writer puts one into a folder whole (a temporary name, then a rename
// to a name of its own, so a tosser never takes half a packet or another's); the reader takes
// one a folder or flow file names, checked as named_file.h says and bounded before it is read.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "ftn/named_file.h"
#include "ftn/packet.h"

namespace ftn {

struct PacketWrite {
  bool ok = false;
  std::string path;   // the packet's, "<folder>/<8 hex>.pkt", when ok
  std::string error;  // what failed, with the system's reason, when not
};

// Writes bytes (a whole packet) into folder as a new "XXXXXXXX.pkt" (8 hex digits, never one
// already there), written and flushed to the disk under a temporary name first. The file's
// mode is 0644 less the umask: the board's tosser may run as another user.
PacketWrite WritePacketFile(const std::string& folder, std::string_view bytes);

struct PacketFileResult {
  NamedFileError fileError = NamedFileError::kNone;
  PacketResult packet;  // read only when fileError is kNone
  // The file read (when fileError is kNone): what is removed afterwards must be this one.
  dev_t device = 0;
  ino_t inode = 0;
};

// Reads the packet at path: refused unless its name is a packet's (IsPacketName) and
// OpenNamedFile takes it; kTooLarge without reading
// more than the bound's worth, else as DecodePacket.
PacketFileResult ReadPacketFile(const std::string& path, std::string_view password,
                                const PacketLimits& limits = {});

}  // namespace ftn
