#include "app/wall_limits.h"

#include <string>

namespace wall_limits {

namespace {

constexpr long kSecondsPerDay = 86400;

// The local day a moment falls on, counted from 1970-01-01 (floored, so before it too).
long long LocalDay(time_t when, const UtcOffset& utcOffset) {
  long long local = static_cast<long long>(when) + utcOffset(when);
  return local >= 0 ? local / kSecondsPerDay : (local - kSecondsPerDay + 1) / kSecondsPerDay;
}

bool SameCaller(const wall_history::Origin& origin, const Caller& caller) {
  return origin.known && origin.author == caller.author && origin.board == caller.board;
}

std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

bool Exempt(const settings::LimitsSettings& limits, const Caller& caller) {
  return caller.localSysop && limits.SysopExempt.Value;
}

}  // namespace

bool LimitsBeforeTyping(const settings::LimitsSettings& limits) {
  return limits.PerCallerPerDay.Value > 0 || limits.PerCallerOnWall.Value > 0;
}

Refusal BeforeTyping(const settings::LimitsSettings& limits, const Caller& caller, const WallLines& wall,
                     const wall_history::WallOrigins& origins, const std::vector<wall_history::Event>& events,
                     time_t now, const UtcOffset& utcOffset) {
  Refusal refusal;
  if (Exempt(limits, caller)) return refusal;
  if (int perDay = limits.PerCallerPerDay.Value; perDay > 0) {
    const long long today = LocalDay(now, utcOffset);
    int posted = 0;
    for (const wall_history::Event& event : events) {
      time_t when = 0;
      if (event.event != wall_history::kPosted || !SameCaller(event.origin, caller)) continue;
      if (wall_history::ParseIsoTime(event.time, when) && LocalDay(when, utcOffset) == today) ++posted;
    }
    if (posted >= perDay) {
      refusal.refused = true;
      refusal.why = "PerCallerPerDay=" + std::to_string(perDay) + ": " + std::to_string(posted) + " posted today";
      refusal.notice = "You have left " + Plural(posted, "quote", "quotes") +
                       " today, as many as the wall takes from one caller a day.";
      return refusal;
    }
  }
  if (int onWall = limits.PerCallerOnWall.Value; onWall > 0) {
    int held = 0;
    for (int k = 1; k <= kQuoteCount; ++k) {
      if (!wall.line[k].Empty() && SameCaller(origins[k], caller)) ++held;
    }
    // A new quote pushes the top line off: the caller's own there makes room for theirs.
    bool topIsTheirs = !wall.line[1].Empty() && SameCaller(origins[1], caller);
    if (held + 1 - (topIsTheirs ? 1 : 0) > onWall) {
      refusal.refused = true;
      refusal.why = "PerCallerOnWall=" + std::to_string(onWall) + ": holds " + Plural(held, "line", "lines");
      refusal.notice = "You hold " + Plural(held, "line", "lines") +
                       " of the wall, as many as one caller may hold at once.";
      return refusal;
    }
  }
  return refusal;
}

Refusal ForQuote(const settings::LimitsSettings& limits, const Caller& caller, const WallLines& wall,
                 const wall_history::WallOrigins& origins, const std::vector<wall_history::Event>& events,
                 const Text& quote, time_t now, const UtcOffset& utcOffset) {
  Refusal refusal = BeforeTyping(limits, caller, wall, origins, events, now, utcOffset);
  if (refusal.refused || Exempt(limits, caller) || !limits.NoRepeats.Value) return refusal;
  const std::string key = RepeatKey(quote);
  for (int k = 1; k <= kQuoteCount; ++k) {
    if (wall.line[k].Empty() || RepeatKey(wall.line[k]) != key) continue;
    refusal.refused = true;
    refusal.why = "NoRepeats: already on the wall as line " + std::to_string(k);
    refusal.notice = "That quote is on the wall already.";
    return refusal;
  }
  return refusal;
}

std::string RepeatKey(const Text& quote) {
  std::string key;
  bool blank = false;
  for (int i = 0; i < quote.Length(); ++i) {
    char c = quote[i];
    if (c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !key.empty()) key += ' ';
    blank = false;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

}  // namespace wall_limits
