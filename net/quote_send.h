// The way out: a quote a local caller saved, as one IBOL packet for the board's tosser in
// Outbound= (ftn/outbound.h). Sending is after the save and apart from it: the wall never
// waits for the network, and a packet that cannot be written is a log line, never a lost quote.
#pragma once

#include <string>

#include "platform/text.h"
#include "settings/quorv_ini.h"

namespace interbbs {

struct SendResult {
  bool sent = false;
  bool joined = false;  // [InterBBS] names everything a packet needs
  std::string note;     // the log line: the packet written, or why none was (UTF-8)
};

// Sends quote (CP437) by author (CP437) of the board bbsName (CP437, the configuration's: the
// board sent unless Source= names another).
SendResult SendSavedQuote(const settings::InterBbsSettings& interBbs, const Text& bbsName, const Text& author,
                          const Text& quote);

}  // namespace interbbs
