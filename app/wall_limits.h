// The limits that stop one caller flooding the wall ([Limits] in quorv.ini): quotes per
// caller per day, lines one caller may hold at once, and no quote already on the wall. Each is
// decided from the wall as it stands and its history, both read under the wall's lock, so two
// nodes of one caller cannot both slip under a limit. A caller is the author and board the
// drop file names; a day is the board's local day. Every limit off (the default) refuses
// nothing.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "settings/quorv_ini.h"
#include "wall/wall_file.h"
#include "wall/wall_history.h"

namespace wall_limits {

struct Caller {
  std::string author;  // UTF-8, as the history names the caller
  std::string board;
  bool localSysop = false;  // a /L logon at the board's own keyboard
};

// A refusal: why, for the history's why= field, and the sentence the caller reads (one row).
struct Refusal {
  bool refused = false;
  std::string why;
  std::string notice;
};

// Seconds east of UTC at a moment: the board's zone (LocalUtcOffset), a fixed one in tests.
using UtcOffset = std::function<long(time_t)>;

// Whether any limit that can be told before typing (the day's and the wall's) is set.
bool LimitsBeforeTyping(const settings::LimitsSettings& limits);

// The limits that do not depend on the quote, for the caller about to be asked: the quotes
// they posted on now's local day, and the lines they would hold once their quote is in (the
// top line leaves as it comes in). wall and origins as they stand (Attribute of events).
Refusal BeforeTyping(const settings::LimitsSettings& limits, const Caller& caller, const WallLines& wall,
                     const wall_history::WallOrigins& origins, const std::vector<wall_history::Event>& events,
                     time_t now, const UtcOffset& utcOffset);

// Everything, for the quote typed: BeforeTyping's limits again (another node of the same
// caller may have saved meanwhile), then NoRepeats.
Refusal ForQuote(const settings::LimitsSettings& limits, const Caller& caller, const WallLines& wall,
                 const wall_history::WallOrigins& origins, const std::vector<wall_history::Event>& events,
                 const Text& quote, time_t now, const UtcOffset& utcOffset);

// A quote as NoRepeats compares it: A-Z as a-z, each run of blanks as one, none at either end.
std::string RepeatKey(const Text& quote);

}  // namespace wall_limits
