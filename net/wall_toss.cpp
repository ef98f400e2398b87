#include "net/wall_toss.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "ftn/ibol.h"
#include "net/seen_quotes.h"
#include "platform/dos.h"
#include "platform/textfile.h"
#include "wall/wall_export.h"
#include "wall/wall_file.h"
#include "wall/wall_filter.h"
#include "wall/wall_history.h"

namespace interbbs {

namespace {

// How much of a long history's end the duplicate rules learn from: years of a busy wall's
// events, and a bound on what a toss reads.
constexpr off_t kSeenHistoryBytes = 16 << 20;

// The history as it grows: each change under the lock reads only what was appended since the
// last, so a toss of hundreds of packets does not read the history hundreds of times.
class HistoryFollower {
 public:
  explicit HistoryFollower(SeenQuotes& seen) : seen_(seen) {}

  // Learns the lines appended since the last call; "" or why the history could not be read
  // (its quotes then go unknown to the rules, as they do to the wall's readers).
  std::string Update(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? "" : path + ": " + std::strerror(errno);
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      why = path + ": not a regular file";
    } else {
      bool fresh = offset_ == 0;
      if (st.st_size < offset_) fresh = true;  // a history put back from a copy: read anew
      if (fresh) offset_ = st.st_size > kSeenHistoryBytes ? st.st_size - kSeenHistoryBytes : 0;
      bool skipFirst = fresh && offset_ > 0;
      std::string text(static_cast<size_t>(st.st_size - offset_), '\0');
      ssize_t got = text.empty() ? 0 : pread(fd, text.data(), text.size(), offset_);
      if (got < 0) {
        why = path + ": " + std::strerror(errno);
      } else {
        text.resize(static_cast<size_t>(got));
        size_t end = text.rfind('\n');
        size_t start = 0;
        if (skipFirst) start = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;
        if (end != std::string::npos && end + 1 > start) {
          for (wall_history::Event& event : wall_history::ParseHistory(text.substr(start, end + 1 - start))) {
            seen_.Learn(event);
            events_.push_back(std::move(event));
          }
          offset_ += static_cast<off_t>(end + 1);
        }
      }
    }
    close(fd);
    return why;
  }

  const std::vector<wall_history::Event>& Events() const { return events_; }

 private:
  SeenQuotes& seen_;
  off_t offset_ = 0;
  std::vector<wall_history::Event> events_;
};

struct Candidate {
  std::string msgid;  // UTF-8
  std::string author;
  std::string board;
  Text quote;
};

std::string Utf8(const std::string& cp437) { return LogTextFromCp437(cp437); }

std::string Shown(const Candidate& c) { return c.author + "@" + c.board + ": " + Utf8(c.quote.Str()); }

// The events of quotes shifted in at the bottom, one after another: each pushes line 1 off
// when it holds one.
std::string ImportRecords(WallLines& wall, wall_history::WallOrigins& origins, const std::vector<Candidate>& quotes,
                          time_t now) {
  std::string records;
  std::string when = wall_history::IsoTime(now);
  for (const Candidate& c : quotes) {
    if (!wall.line[1].Empty()) {
      wall_history::Event off;
      off.event = wall_history::kPushedOff;
      off.time = when;
      off.origin = origins[1];
      off.quote = wall.line[1];
      records += wall_history::FormatEvent(off);
    }
    wall_history::Event in;
    in.event = wall_history::kImported;
    in.time = when;
    in.origin.known = true;
    in.origin.author = c.author;
    in.origin.board = c.board;
    in.origin.posted = when;
    in.origin.imported = true;
    in.quote = c.quote;
    if (!c.msgid.empty()) in.extras = {{"msgid", c.msgid}};
    records += wall_history::FormatEvent(in);
    for (int k = 1; k < kQuoteCount; ++k) {
      wall.line[k] = wall.line[k + 1];
      origins[static_cast<size_t>(k)] = origins[static_cast<size_t>(k) + 1];
    }
    wall.line[kQuoteCount] = c.quote;
    origins[kQuoteCount] = in.origin;
  }
  return records;
}

void Count(TossResult& result, QuoteVerdict verdict) {
  switch (verdict) {
    case QuoteVerdict::kSeenMsgid:
    case QuoteVerdict::kSeenText: ++result.duplicates; break;
    case QuoteVerdict::kOwn: ++result.own; break;
    case QuoteVerdict::kIgnoredBoard: ++result.ignored; break;
    case QuoteVerdict::kRemoved: ++result.removed; break;
    case QuoteVerdict::kTake: break;
  }
}

}  // namespace

bool TossSettingsOf(const settings::InterBbsSettings& interBbs, TossSettings& toss, std::string& why) {
  if (interBbs.Area.Value.empty() || interBbs.Address.Value.empty() || interBbs.Inbound.Value.empty()) {
    why = "[InterBBS] needs Area=, Address= and Inbound= to take quotes from other boards";
    return false;
  }
  std::optional<ftn::Address> address = ftn::ParseAddress(interBbs.Address.Value);
  if (!address) {
    why = "[InterBBS] Address=" + interBbs.Address.Value + " is not an FTN address such as 2:999/1.1";
    return false;
  }
  toss.inbound = interBbs.Inbound.Value;
  toss.address = *address;
  toss.area = interBbs.Area.Value;
  toss.password = interBbs.Password.Value;
  toss.ignore = interBbs.Ignore.Value;
  return true;
}

TossResult TossIntoWall(const Text& wallName, const TossSettings& toss, time_t now) {
  TossResult result;
  SeenQuotes seen(toss.address, toss.ignore);
  HistoryFollower history(seen);
  std::vector<Text> filter = LoadWallFilter(wallName);
  ftn::InboundOptions options;
  options.link = toss.address;
  options.password = toss.password;
  options.maxPackets = toss.maxPackets;

  auto take = [&](const ftn::InboundPacket& in) {
    std::vector<std::pair<std::string, Candidate>> candidates;  // with the message's own verdict done
    for (const ftn::PackedMessage& message : in.packet.messages) {
      ++result.messages;
      ftn::IbolQuotes ibol = ftn::ExtractIbolQuotes(message, toss.area);
      if (ibol.verdict != ftn::IbolVerdict::kQuotes) {
        // Other areas and other mail share a link's packets: only IBOL's lack is worth a note.
        if (ibol.verdict == ftn::IbolVerdict::kNoAuthor || ibol.verdict == ftn::IbolVerdict::kNoSource) {
          ++result.dropped;
          result.notes.push_back(in.path + ": a message dropped: " + ftn::IbolVerdictText(ibol.verdict));
        }
        continue;
      }
      for (const std::string& quote : ibol.quotes) {
        Candidate c{Utf8(ibol.msgid), Utf8(ibol.author), Utf8(ibol.source), Text(quote)};
        if (Text word = BarredWordIn(c.quote, filter); !word.Empty()) {
          ++result.filtered;
          result.notes.push_back("quote not taken: it holds \"" + Utf8(word.Str()) + "\" from quorv.flt: " + Shown(c));
          continue;
        }
        candidates.emplace_back(in.path, std::move(c));
      }
    }
    if (candidates.empty()) return ftn::PacketTaken::kTaken;
    std::string records, hostFile;
    WallLines saved;
    std::vector<std::string> notes;
    size_t taken = 0;
    TossResult counted;  // this change's counts, kept only when it is written
    int error = ChangeWallFile(
        wallName,
        [&](WallLines& wall, const std::string& host) {
          hostFile = host;
          if (std::string why = history.Update(wall_history::HistoryFileOf(host)); !why.empty()) {
            notes.push_back("the wall's history cannot be read for the duplicate rules: " + why);
          }
          std::vector<Candidate> quotes;
          for (auto& [path, c] : candidates) {
            QuoteVerdict verdict = seen.JudgeMessage(c.msgid, c.board);
            if (verdict == QuoteVerdict::kTake) verdict = seen.JudgeQuote(c.msgid, c.author, c.board, c.quote);
            if (verdict != QuoteVerdict::kTake) {
              Count(counted, verdict);
              notes.push_back("quote not taken: " + std::string(QuoteVerdictText(verdict)) + ": " + Shown(c));
              continue;
            }
            quotes.push_back(c);
          }
          // Seen only once written: a change that fails leaves its quotes for the next toss.
          if (quotes.empty()) return false;
          wall_history::WallOrigins origins = wall_history::Attribute(wall, history.Events());
          records = ImportRecords(wall, origins, quotes, now);
          taken = quotes.size();
          for (const Candidate& c : quotes) {
            seen.Took(c.msgid, c.author, c.board, c.quote);
            notes.push_back("quote imported: " + Shown(c) + (c.msgid.empty() ? "" : " (MSGID " + c.msgid + ")"));
          }
          saved = wall;
          return true;
        },
        [&](int written) {
          if (written != 0 || records.empty()) return;
          if (int failed = wall_history::AppendHistory(wall_history::HistoryFileOf(hostFile), hostFile, records)) {
            result.faults.push_back("the wall's history " + wall_history::HistoryFileOf(hostFile) + " cannot be written (" +
                                    std::strerror(failed) + "): the quotes are on the wall, their events are not recorded: " +
                                    records);
          }
          // Still under the lock, so the web page's copy follows the changes in their order.
          for (const std::string& failed : ExportChangedWall({toss.exportJson, toss.exportHtml}, saved, hostFile)) {
            result.faults.push_back(failed + "; the quotes are on the wall");
          }
        },
        toss.busy);
    if (error != 0) {
      result.wallFailed = true;
      result.faults.push_back("the quote wall " + wallName.Str() + " cannot be changed (" + DosErrorName(error) + "): " +
                              in.path + " is left for the next toss");
      return ftn::PacketTaken::kStop;
    }
    result.imported += taken;
    result.duplicates += counted.duplicates;
    result.own += counted.own;
    result.ignored += counted.ignored;
    result.removed += counted.removed;
    for (std::string& note : notes) result.notes.push_back(std::move(note));
    return ftn::PacketTaken::kTaken;
  };

  result.scan = ftn::ScanInbound(toss.inbound, options, take);
  using State = ftn::InboundReport::State;
  if (result.scan.state == State::kBusy) {
    result.notes.push_back(toss.inbound + " is busy (" + result.scan.lockPath + "): nothing tossed");
  } else if (result.scan.state == State::kFailed) {
    result.faults.push_back(toss.inbound + " cannot be tossed: " + result.scan.error);
  }
  for (const ftn::InboundNote& bad : result.scan.bad) {
    result.faults.push_back("bad packet " + bad.path + ": " + bad.reason +
                            (bad.movedTo.empty() ? " (it could not be moved)" : ", moved to " + bad.movedTo));
  }
  for (const ftn::InboundNote& refused : result.scan.refused) {
    result.faults.push_back("not taken: " + refused.path + ": " + refused.reason);
  }
  for (const ftn::InboundNote& failure : result.scan.failures) {
    result.faults.push_back("cannot be removed: " + failure.path + ": " + failure.reason);
  }
  return result;
}

std::string TossRecordFileOf(const std::string& wallHostFile) { return wallHostFile + ".toss"; }

std::string TossSummary(const TossResult& result, time_t now) {
  using State = ftn::InboundReport::State;
  const char* state = result.scan.state == State::kDone      ? "done"
                      : result.scan.state == State::kBusy    ? "busy"
                      : result.scan.state == State::kMissing ? "no-folder"
                                                             : "failed";
  char line[400];
  std::snprintf(line, sizeof line,
                "%s %s packets=%zu messages=%zu imported=%zu duplicates=%zu own=%zu ignored=%zu removed=%zu "
                "filtered=%zu dropped=%zu bad=%zu refused=%zu left=%zu",
                wall_history::IsoTime(now).c_str(), state, result.scan.taken, result.messages, result.imported,
                result.duplicates, result.own, result.ignored, result.removed, result.filtered, result.dropped,
                result.scan.bad.size(), result.scan.refused.size(), result.scan.left + result.scan.remaining);
  return line;
}

bool WriteTossRecord(const std::string& wallHostFile, const std::string& summary, std::string& why) {
  std::string path = TossRecordFileOf(wallHostFile);
  // A name of its own: the door at its start and quorvnet may write the record at once, and
  // neither may take the other's half-written file for its own (never a link's target either).
  std::string temporary = path + ".XXXXXX";
  int fd = CreateTemporaryFile(temporary);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  // The record is readable as a file made with the process's umask would be.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0664 & ~mask) == 0;
  std::string text = summary + "\n";
  ok = ok && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    why = path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace interbbs
