// The files a flow file or an inbound folder names, as the packet reader takes them: a
// regular file, reached by no symbolic link at its last step, owned by the user who owns its
// folder (or by root). Another user who may write to the folder can then neither plant a
// packet nor point the door at a file of someone else's.
#pragma once

#include <string>
#include <string_view>

namespace ftn {

enum class NamedFileError {
  kNone,
  kMissing,       // no such file, or its folder cannot be looked at
  kSymlink,       // a symbolic link
  kNotRegular,    // a folder, device, pipe or socket
  kForeignOwner,  // owned by neither the folder's owner nor root
  kUnreadable,    // it could not be opened or read
  kNotPacketName, // a packet was asked for by a name IsPacketName refuses
};
const char* NamedFileErrorText(NamedFileError error);

// Opens path for reading and checks it on the descriptor it opened (so it cannot be swapped
// between the check and the read). The descriptor, or -1 with error set.
int OpenNamedFile(const std::string& path, NamedFileError& error);

// Whether a file's name is a packet's: it ends in ".pkt" (any letter case) after at least one
// other character, and names no folder. "x.pkt.bad" and a writer's temporary name are not.
bool IsPacketName(std::string_view name);

}  // namespace ftn
