// The mail a board's tosser leaves for the door, in the folder of the door's link (Inbound=):
// the packets its BSO flow files name (*.flo, *.hlo, *.clo, *.dlo, *.ilo: what a tosser writes
// for a link on hold, the packets themselves kept in the tosser's own packet folder) and any
// *.pkt laid in the folder itself, as other tossers do.
//
// A scan works under the link's busy lock (<base>.bsy, the name the tosser locks too) and does
// nothing while another program holds it. Flow files and packets are input from others: each
// is taken only as named_file.h checks it (a regular file, no symbolic link, the folder's
// owner's or root's), the packets only under packet names, each read within its bound. A file
// refused is never moved or removed, and its flow line stays for the sysop to see; a flow line
// whose file is gone is dropped. A packet that cannot be read goes to bad/ in the folder (made
// 0700) with its reason; a packet taken goes as its flow line says ('^' deleted, '#' truncated,
// no prefix left where it is), or into the caller's keep folder instead of being deleted, and
// its line leaves the flow file (rewritten whole under a temporary name, or removed once it
// names nothing more). A packet laid in the folder is the door's to delete.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ftn/address.h"
#include "ftn/bso.h"
#include "ftn/packet.h"

namespace ftn {

// The flow files read (FTS-5005's flavours: normal, hold, crash, direct, immediate).
constexpr const char* kFlowExtensions[] = {"flo", "hlo", "clo", "dlo", "ilo"};
// A flow file longer than this is refused: a link's queue names a few hundred files at most.
constexpr size_t kMaxFlowFile = 1024 * 1024;
// Where unreadable packets go, in the inbound folder.
constexpr const char* kBadFolderName = "bad";

// Whether name is a flow file's ("00000001.hlo", any letter case).
bool IsFlowFileName(std::string_view name);

struct InboundOptions {
  Address link;            // the door's address: names its flow files and busy lock
  std::string password;    // the link's packet password; empty checks none
  PacketLimits limits;
  size_t maxPackets = 0;   // packets read in one scan; 0: no bound
  std::string keepFolder;  // where packets taken go instead of being deleted; "": deleted
};

struct InboundPacket {
  std::string path;      // the packet's file
  std::string flowFile;  // the flow file naming it; "" for one laid in the folder
  Packet packet;
};

// What the caller did with a packet handed to it.
enum class PacketTaken {
  kTaken,  // done with: it goes as its flow line says
  kLeft,   // not now: the packet and its line stay for the next scan
  kStop,   // not now, and no more this scan (the rest count as remaining)
};

// A file the scan did not take, for the log: "<path>: <reason>".
struct InboundNote {
  std::string path;
  std::string reason;
  std::string movedTo;  // bad packets: the file's path in bad/; "" when it could not go there
};

struct InboundReport {
  enum class State {
    kDone,    // the scan ran (notes may still tell of files refused or bad)
    kBusy,    // another program holds the busy lock: nothing was done
    kMissing, // no such folder (a tosser makes a link's folder when it first has mail for it)
    kFailed,  // the folder or its lock could not be used (error says why)
  };
  State state = State::kDone;
  std::string error;
  std::string lockPath;  // the busy lock's path, for the log when kBusy
  size_t taken = 0;      // packets the caller took
  size_t left = 0;       // packets the caller left
  size_t remaining = 0;  // packets not looked at: over maxPackets, or after kStop
  std::vector<InboundNote> bad;      // unreadable packets (into bad/)
  std::vector<InboundNote> refused;  // files not taken: links, pipes, others' files, names
  std::vector<InboundNote> failures; // packets or flow files that could not be removed or moved
};

// Scans folder once, handing each packet read (flow files' in their order, flow files by name,
// then the packets laid, by name) to take. Never stops at a bad packet or file.
InboundReport ScanInbound(const std::string& folder, const InboundOptions& options,
                          const std::function<PacketTaken(const InboundPacket&)>& take);

// What waits in the folder, counted without reading a packet.
struct InboundStatus {
  bool ok = false;
  std::string error;        // when not ok: the folder cannot be read
  bool busy = false;        // the link's busy lock is there
  size_t flowFiles = 0;     // the link's
  size_t flowPackets = 0;   // packets they name that are there (lines to send, packet names)
  size_t laidPackets = 0;   // *.pkt in the folder itself
  size_t bad = 0;           // files in bad/
  size_t otherFlowFiles = 0;  // flow files of other links (a folder shared with them)
};
InboundStatus InboundFolderStatus(const std::string& folder, const Address& link);

}  // namespace ftn
