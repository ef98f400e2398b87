// The way in: the packets the board's tosser leaves for the door (ftn/inbound.h) read into
// the wall. Each IBOL quote SeenQuotes takes and quorv.flt does not bar is added at the bottom
// of the wall, one packet's quotes in one change under the wall's lock, so a caller's save at
// the same moment is neither lost nor reordered; its history event is "imported" with the
// author, the board and msgid=. A packet is done with (removed as its flow line says) once its
// quotes are on the wall; one whose change failed stays for the next toss.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "ftn/inbound.h"
#include "platform/text.h"
#include "platform/textfile.h"
#include "settings/quorv_ini.h"

namespace interbbs {

struct TossSettings {
  std::string inbound;    // Inbound=
  ftn::Address address;   // the door's
  std::string area;
  std::string password;
  std::vector<std::string> ignore;
  size_t maxPackets = 0;  // 0: every packet waiting
  LockBusy busy;          // the wait for the wall's lock (FileLock::Acquire's); null: wait
  std::string exportJson, exportHtml;  // [Export]: rewritten after each import, as after a save
};

// TossSettings from [InterBBS], or false with why set when the board has not joined or an
// address does not parse.
bool TossSettingsOf(const settings::InterBbsSettings& interBbs, TossSettings& toss, std::string& why);

struct TossResult {
  ftn::InboundReport scan;
  size_t messages = 0;  // messages read in the packets taken
  size_t imported = 0;
  size_t duplicates = 0;  // seen before: by MSGID, or board, author and text
  size_t own = 0;
  size_t ignored = 0;
  size_t removed = 0;   // removed by the sysop, sent again
  size_t filtered = 0;  // holding a word of quorv.flt
  size_t dropped = 0;   // IBOL messages without Author: or Source:
  bool wallFailed = false;  // the wall could not be changed: the packets wait
  std::vector<std::string> notes;   // one log line each: what was taken, what was not and why
  std::vector<std::string> faults;  // one log line each: bad packets, failed changes
};

// Tosses what waits in toss.inbound into the wall named wallName, at now.
TossResult TossIntoWall(const Text& wallName, const TossSettings& toss, time_t now);

// The last toss's result, one line ("2027-01-04T07:36:31Z imported=2 duplicates=1 ..."), kept
// beside the wall's real file for quorvnet status.
std::string TossRecordFileOf(const std::string& wallHostFile);
std::string TossSummary(const TossResult& result, time_t now);
// Rewrites the record (a new file renamed over it); false with why on failure.
bool WriteTossRecord(const std::string& wallHostFile, const std::string& summary, std::string& why);

}  // namespace interbbs
