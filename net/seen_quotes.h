// Which quotes from other boards the wall takes. A message is taken once: a MSGID seen before
// (an imported event of the history keeps it as msgid=) is a copy, and a quote whose message
// has no MSGID is a copy when the history already holds its board, author and text. The door's
// own messages coming back (a MSGID of the door's address) are not taken, nor quotes of the
// boards the sysop ignores, nor a quote the sysop removed (its board, author and text in a
// removed event), whatever copy brings it again. Boards and authors are compared ignoring
// the letter case of ASCII; texts as the wall keeps them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ftn/address.h"
#include "platform/text.h"
#include "wall/wall_history.h"

namespace interbbs {

enum class QuoteVerdict {
  kTake,
  kSeenMsgid,    // a message imported before
  kSeenText,     // no MSGID, and the history holds this board, author and text
  kOwn,          // the door's own message come back
  kIgnoredBoard, // [InterBBS] Ignore= names its board
  kRemoved,      // the sysop removed this quote
};
// A word or two for the log: "seen before (MSGID)", ...
const char* QuoteVerdictText(QuoteVerdict verdict);

class SeenQuotes {
 public:
  SeenQuotes(const ftn::Address& own, const std::vector<std::string>& ignoredBoards);

  // Learns what one event of the history says (events in the history's order).
  void Learn(const wall_history::Event& event);

  // The message as a whole: its MSGID ("2:999/1.1 6797d3c1", may be empty) and board (UTF-8).
  QuoteVerdict JudgeMessage(const std::string& msgid, const std::string& board) const;
  // One of its quotes (author and board UTF-8, quote CP437), once its message is taken.
  QuoteVerdict JudgeQuote(const std::string& msgid, const std::string& author, const std::string& board,
                          const Text& quote) const;
  // A quote taken now, so a later copy in the same toss is a copy too.
  void Took(const std::string& msgid, const std::string& author, const std::string& board, const Text& quote);

 private:
  static std::string Key(const std::string& author, const std::string& board, const Text& quote);
  ftn::Address own_;
  std::set<std::string> ignored_;  // lower case
  std::set<std::string> msgids_;
  std::set<std::string> texts_;
  std::set<std::string> removed_;
};

}  // namespace interbbs
