// Other boards' quotes into the wall: first the rules that say which are taken, then whole
// tosses of packets another board wrote (WriteIbolPacket) laid in the door's inbound folder,
// onto a real wall with its history and word filter beside it.
#include "net/seen_quotes.h"
#include "net/wall_toss.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ftn/ibol.h"
#include "ftn/outbound.h"
#include "ftn/packet.h"
#include "platform/textfile.h"
#include "tests/support/temp_folder.h"
#include "wall/wall_history.h"

namespace {

using interbbs::QuoteVerdict;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

const ftn::Address kDoor{2, 999, 1, 1, ""};
const ftn::Address kBoardB{2, 999, 2, 1, ""};

wall_history::Event Event(const char* what, const std::string& author, const std::string& board, const std::string& quote,
                          const std::string& msgid = "") {
  wall_history::Event event;
  event.event = what;
  event.time = "2027-01-04T07:00:00Z";
  event.origin.known = true;
  event.origin.author = author;
  event.origin.board = board;
  event.quote = quote;
  if (!msgid.empty()) event.extras = {{"msgid", msgid}};
  return event;
}

TEST(SeenQuotes, TakesEachQuoteOnceAndNeverTheDoorsOwnIgnoredOrRemovedOnes) {
  std::vector<wall_history::Event> history = {
      Event(wall_history::kImported, "Bob", "Board B", "hello", "2:999/2.1 00000001"),
      Event(wall_history::kPosted, "Gail", "Board A", "local words"),
      Event(wall_history::kImported, "Ann", "Board C", "no id"),
      Event(wall_history::kImported, "Cy", "Board B", "gone soon", "2:999/2.1 00000002"),
      Event(wall_history::kRemoved, "Cy", "Board B", "gone soon"),
      Event(wall_history::kRefused, "Dee", "Board B", "rude"),
  };
  struct Case {
    const char* why;
    std::string msgid, author, board, quote;
    QuoteVerdict verdict;
  } cases[] = {
      {"a new message", "2:999/2.1 00000009", "Bob", "Board B", "new", QuoteVerdict::kTake},
      {"a MSGID imported before", "2:999/2.1 00000001", "Bob", "Board B", "hello", QuoteVerdict::kSeenMsgid},
      {"the same MSGID, other text", "2:999/2.1 00000001", "Bob", "Board B", "edited", QuoteVerdict::kSeenMsgid},
      {"a new MSGID, the same text: posted again", "2:999/2.1 0000000a", "Bob", "Board B", "hello", QuoteVerdict::kTake},
      {"no MSGID, seen by board, author, text", "", "ann", "BOARD C", "no id", QuoteVerdict::kSeenText},
      {"no MSGID, new text", "", "Ann", "Board C", "other", QuoteVerdict::kTake},
      {"no MSGID, the local quote as such", "", "Gail", "Board A", "local words", QuoteVerdict::kSeenText},
      {"the door's own come back", "2:999/1.1 00000005", "Gail", "Board A", "fresh", QuoteVerdict::kOwn},
      {"the door's own with a domain", "2:999/1.1@fsxnet 00000006", "Gail", "Board A", "fresh", QuoteVerdict::kOwn},
      {"an ignored board", "2:999/3 00000001", "Eve", "spam bbs", "buy", QuoteVerdict::kIgnoredBoard},
      {"removed, sent again with a new MSGID", "2:999/2.1 00000003", "Cy", "Board B", "gone soon", QuoteVerdict::kRemoved},
      {"removed, sent again without one", "", "CY", "board b", "gone soon", QuoteVerdict::kRemoved},
      {"a refusal is no sighting", "", "Dee", "Board B", "rude", QuoteVerdict::kTake},
      {"a MSGID that does not parse is just an id", "nonsense 1", "Fay", "Board B", "odd", QuoteVerdict::kTake},
  };
  for (const Case& c : cases) {
    interbbs::SeenQuotes seen(kDoor, {"Spam BBS"});
    for (const wall_history::Event& event : history) seen.Learn(event);
    QuoteVerdict verdict = seen.JudgeMessage(c.msgid, c.board);
    if (verdict == QuoteVerdict::kTake) verdict = seen.JudgeQuote(c.msgid, c.author, c.board, Text(c.quote));
    EXPECT_EQ(verdict, c.verdict) << c.why << ": " << interbbs::QuoteVerdictText(verdict);
  }
}

TEST(SeenQuotes, AQuoteTakenNowIsACopyLaterInTheSameToss) {
  interbbs::SeenQuotes seen(kDoor, {});
  seen.Took("2:999/2.1 00000001", "Bob", "Board B", "hi");
  seen.Took("", "Ann", "Board C", "plain");
  EXPECT_EQ(seen.JudgeMessage("2:999/2.1 00000001", "Board B"), QuoteVerdict::kSeenMsgid);
  EXPECT_EQ(seen.JudgeQuote("", "Ann", "Board C", "plain"), QuoteVerdict::kSeenText);
}

// A door's start-up folder (its wall, history and filter) and the tosser's folder for it,
// with another board's outbound where its packets are written before being laid.
class WallToss : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(top_.Path().empty());
    ASSERT_EQ(mkdir((top_ / "in").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top_ / "remote").c_str(), 0700), 0);
    toss_.inbound = top_ / "in";
    toss_.address = kDoor;
    toss_.area = "FSX_DAT";
    toss_.password = "SECRET";
  }

  // A packet of board's, from address, laid in the inbound folder as name.
  std::string Lay(const std::string& name, const std::string& author, const std::string& board, const std::string& quote,
                  ftn::Address from = kBoardB) {
    ftn::OutboundLink link;
    link.area = "FSX_DAT";
    link.address = from;
    link.uplink = kDoor;
    link.password = "SECRET";
    link.folder = top_ / "remote";
    ftn::OutboundWrite w = ftn::WriteIbolPacket(link, {author, board, quote, 0});
    EXPECT_TRUE(w.ok) << w.error;
    std::string laid = In(name);
    EXPECT_EQ(rename(w.path.c_str(), laid.c_str()), 0);
    lastMsgid_ = w.msgid;
    return laid;
  }

  // The same message with its MSGID kludge taken out, as some boards send it.
  void LayWithoutMsgid(const std::string& name, const std::string& author, const std::string& board,
                       const std::string& quote) {
    ftn::IbolPost post;
    post.author = author;
    post.board = board;
    post.quote = quote;
    post.address = kBoardB;
    post.msgidSerial = 1;
    ftn::PackedMessage message = ftn::MakeIbolMessage(post);
    size_t at = message.text.find("\x01MSGID:");
    ASSERT_NE(at, std::string::npos);
    message.text.erase(at, message.text.find('\r', at) + 1 - at);
    ftn::PacketHeader header;
    header.orig = kBoardB;
    header.dest = kDoor;
    header.password = "SECRET";
    WriteFile(In(name), ftn::EncodePacket(header, {message}));
  }

  std::string In(const std::string& name) const { return top_ / ("in/" + name); }

  Text WallName() const { return Text(top_ / "quorv.dat"); }

  std::vector<std::string> WallQuotes() {
    WallLines wall;
    ReadWallFile(WallName(), wall);
    std::vector<std::string> quotes;
    for (int k = 1; k <= kQuoteCount; ++k) {
      if (!wall.line[k].Empty()) quotes.push_back(wall.line[k].Str());
    }
    return quotes;
  }

  std::vector<wall_history::Event> History() { return wall_history::ParseHistory(ReadFile(top_ / "quorv.dat.history")); }

  interbbs::TossResult Toss() { return interbbs::TossIntoWall(WallName(), toss_, 1'800'000'000); }

  TempFolder top_{"walltoss"};
  interbbs::TossSettings toss_;
  std::string lastMsgid_;
};

TEST_F(WallToss, PutsAnotherBoardsQuoteAtTheBottomOnceWithItsAuthorBoardAndMsgid) {
  // A wall not yet full: its empty lines on top.
  std::string emptyTop;
  for (int k = 0; k < kQuoteCount - 2; ++k) emptyTop += "\r\n";
  WriteFile(top_ / "quorv.dat", emptyTop + "older\r\nlocal\r\n");
  std::string laid = Lay("00000001.pkt", "Bob", "Board B", "Hello from B");
  interbbs::TossResult result = Toss();
  EXPECT_EQ(result.imported, 1u);
  EXPECT_TRUE(result.faults.empty()) << result.faults[0];
  EXPECT_EQ(WallQuotes(), (std::vector<std::string>{"older", "local", "Hello from B"}));
  std::vector<wall_history::Event> history = History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].event, "imported");
  EXPECT_EQ(history[0].origin.author, "Bob");
  EXPECT_EQ(history[0].origin.board, "Board B");
  EXPECT_EQ(history[0].Extra("msgid"), lastMsgid_);
  EXPECT_FALSE(std::filesystem::exists(laid));  // a laid packet taken is the door's to delete

  // The same packet laid again (a second link, a resend): not added twice.
  std::string again = Lay("00000002.pkt", "Bob", "Board B", "Hello from B");
  std::string bytes = ReadFile(again);
  // Its copy with the first packet's MSGID.
  std::string first = bytes;
  size_t at = first.find(lastMsgid_);
  ASSERT_NE(at, std::string::npos);
  first.replace(at, lastMsgid_.size(), history[0].Extra("msgid"));
  WriteFile(again, first);
  result = Toss();
  EXPECT_EQ(result.imported, 0u);
  EXPECT_EQ(result.duplicates, 1u);
  EXPECT_EQ(WallQuotes().size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(again));
}

TEST_F(WallToss, TakesAMessageWithoutMsgidOnceByBoardAuthorAndText) {
  LayWithoutMsgid("00000001.pkt", "Ann", "Board C", "no id here");
  LayWithoutMsgid("00000002.pkt", "Ann", "Board C", "no id here");
  interbbs::TossResult result = Toss();
  EXPECT_EQ(result.imported, 1u);
  EXPECT_EQ(result.duplicates, 1u);
  EXPECT_EQ(WallQuotes(), (std::vector<std::string>{"no id here"}));
  EXPECT_EQ(History()[0].Extra("msgid"), "");
}

TEST_F(WallToss, LeavesOutTheFilteredTheIgnoredTheOwnAndTheRemoved) {
  WriteFile(top_ / "quorv.flt", "noir\r\n");
  WriteFile(top_ / "quorv.dat.history",
            wall_history::FormatEvent(Event(wall_history::kRemoved, "Cy", "Board B", "take me off")));
  toss_.ignore = {"Spam BBS"};
  Lay("00000001.pkt", "Dee", "Board B", "film noir forever");
  Lay("00000002.pkt", "Eve", "SPAM BBS", "buy now");
  Lay("00000003.pkt", "Gail", "Board A", "my own, back again", kDoor);
  Lay("00000004.pkt", "Cy", "Board B", "take me off");
  Lay("00000005.pkt", "Fay", "Board B", "a fine one");
  interbbs::TossResult result = Toss();
  EXPECT_EQ(result.filtered, 1u);
  EXPECT_EQ(result.ignored, 1u);
  EXPECT_EQ(result.own, 1u);
  EXPECT_EQ(result.removed, 1u);
  EXPECT_EQ(result.imported, 1u);
  EXPECT_EQ(WallQuotes(), (std::vector<std::string>{"a fine one"}));
  EXPECT_EQ(result.scan.taken, 5u);  // every packet done with, none left to come round again
}

TEST_F(WallToss, RecordsWhoseQuoteIsPushedOffTheTop) {
  std::string wall;
  for (int k = 1; k <= kQuoteCount; ++k) wall += "q" + std::to_string(k) + "\r\n";
  WriteFile(top_ / "quorv.dat", wall);
  WriteFile(top_ / "quorv.dat.history",
            wall_history::FormatEvent(Event(wall_history::kPosted, "Gail", "Board A", "q1")));
  Lay("00000001.pkt", "Bob", "Board B", "first in");
  Lay("00000002.pkt", "Bob", "Board B", "second in");
  EXPECT_EQ(Toss().imported, 2u);
  std::vector<std::string> quotes = WallQuotes();
  ASSERT_EQ(quotes.size(), 14u);
  EXPECT_EQ(quotes.front(), "q3");
  EXPECT_EQ(quotes[12], "first in");
  EXPECT_EQ(quotes[13], "second in");
  std::vector<wall_history::Event> history = History();
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[1].event, "pushed-off");
  EXPECT_EQ(history[1].origin.author, "Gail");  // the history's own author of q1
  EXPECT_EQ(history[3].event, "pushed-off");
  EXPECT_FALSE(history[3].origin.known);  // q2 had none
  EXPECT_EQ(history[4].event, "imported");
}

TEST_F(WallToss, MovesABadPacketAsideAndTakesTheRest) {
  Lay("00000001.pkt", "Bob", "Board B", "good one");
  std::string half = ReadFile(Lay("00000002.pkt", "Bob", "Board B", "cut short"));
  WriteFile(In("00000002.pkt"), half.substr(0, half.size() / 2));
  interbbs::TossResult result = Toss();
  EXPECT_EQ(result.imported, 1u);
  ASSERT_EQ(result.scan.bad.size(), 1u);
  ASSERT_EQ(result.faults.size(), 1u);
  EXPECT_NE(result.faults[0].find("bad packet"), std::string::npos) << result.faults[0];
  EXPECT_NE(result.faults[0].find("truncated"), std::string::npos) << result.faults[0];
  EXPECT_FALSE(std::filesystem::is_empty(In("bad")));
  EXPECT_FALSE(std::filesystem::exists(In("00000002.pkt")));
  EXPECT_EQ(WallQuotes(), (std::vector<std::string>{"good one"}));
}

TEST_F(WallToss, ReadsNoMoreThanItsBoundOfPackets) {
  for (int i = 1; i <= 3; ++i) Lay("0000000" + std::to_string(i) + ".pkt", "Bob", "Board B", "quote " + std::to_string(i));
  toss_.maxPackets = 2;
  interbbs::TossResult result = Toss();
  EXPECT_EQ(result.imported, 2u);
  EXPECT_EQ(result.scan.remaining, 1u);
  toss_.maxPackets = 0;
  EXPECT_EQ(Toss().imported, 1u);
  EXPECT_EQ(WallQuotes(), (std::vector<std::string>{"quote 1", "quote 2", "quote 3"}));
}

TEST_F(WallToss, LeavesThePacketsWhenTheWallIsHeldLocked) {
  Lay("00000001.pkt", "Bob", "Board B", "waits its turn");
  {
    FileLock held;
    ASSERT_EQ(held.Acquire(WallName()), 0);
    toss_.busy = [] { return false; };
    interbbs::TossResult result = Toss();
    EXPECT_TRUE(result.wallFailed);
    EXPECT_EQ(result.imported, 0u);
    EXPECT_TRUE(std::filesystem::exists(In("00000001.pkt")));
  }
  EXPECT_EQ(Toss().imported, 1u);
  EXPECT_EQ(WallQuotes(), (std::vector<std::string>{"waits its turn"}));
}

// Nodes saving while a toss imports: every quote is in the history exactly once, and the wall
// holds the last fourteen in the order the history put them there.
TEST_F(WallToss, NeitherLosesNorReordersTheQuotesOfNodesSavingMeanwhile) {
  constexpr int kPackets = 120, kNodes = 4, kSaves = 20;
  for (int i = 0; i < kPackets; ++i) Lay("p" + std::to_string(1000 + i) + ".pkt", "Bob", "Board B", "in " + std::to_string(i));
  std::vector<pid_t> nodes;
  for (int n = 0; n < kNodes; ++n) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kSaves; ++i) {
        std::string records;
        Text quote("node " + std::to_string(n) + " says " + std::to_string(i));
        std::string host;
        int error = ChangeWallFile(
            WallName(),
            [&](WallLines& wall, const std::string& hostFile) {
              host = hostFile;
              wall_history::Origin origin{true, "Caller" + std::to_string(n), "Board A", std::to_string(n), ""};
              records = wall_history::ShiftInRecords(wall, {}, quote, origin, 1'800'000'000);
              for (int k = 1; k < kQuoteCount; ++k) wall.line[k] = wall.line[k + 1];
              wall.line[kQuoteCount] = quote;
              return true;
            },
            [&](int written) {
              if (written == 0) failed += wall_history::AppendHistory(wall_history::HistoryFileOf(host), host, records);
            });
        failed += error;
      }
      _exit(failed == 0 ? 0 : 1);
    }
    nodes.push_back(pid);
  }
  interbbs::TossResult result = Toss();
  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(result.imported, static_cast<size_t>(kPackets));
  std::map<std::string, int> times;
  std::vector<std::string> put;  // the quotes in the order the history put them on the wall
  for (const wall_history::Event& event : History()) {
    if (event.event != "posted" && event.event != "imported") continue;
    ++times[event.quote.Str()];
    put.push_back(event.quote.Str());
  }
  EXPECT_EQ(times.size(), static_cast<size_t>(kPackets + kNodes * kSaves));
  for (const auto& [quote, count] : times) EXPECT_EQ(count, 1) << quote;
  ASSERT_GE(put.size(), static_cast<size_t>(kQuoteCount));
  EXPECT_EQ(WallQuotes(), std::vector<std::string>(put.end() - kQuoteCount, put.end()));
}

TEST_F(WallToss, SummarisesTheTossInOneLineKeptBesideTheWall) {
  Lay("00000001.pkt", "Bob", "Board B", "counted");
  interbbs::TossResult result = Toss();
  std::string summary = interbbs::TossSummary(result, 1'800'000'000);
  EXPECT_EQ(summary.substr(0, 26), "2027-01-15T08:00:00Z done ");
  EXPECT_NE(summary.find("packets=1 messages=1 imported=1 duplicates=0"), std::string::npos) << summary;
  std::string why;
  // Another toss's record being written beside it is neither taken nor removed.
  WriteFile(top_ / "quorv.dat.toss.new", "another toss's record\n");
  ASSERT_TRUE(interbbs::WriteTossRecord(top_ / "quorv.dat", summary, why)) << why;
  EXPECT_EQ(ReadFile(top_ / "quorv.dat.toss"), summary + "\n");
  EXPECT_EQ(ReadFile(top_ / "quorv.dat.toss.new"), "another toss's record\n");
  int leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(top_.Path())) {
    if (entry.path().filename().string().rfind("quorv.dat.toss.", 0) == 0) ++leftovers;
  }
  EXPECT_EQ(leftovers, 1) << "only the other toss's file stays beside the record";
}

}  // namespace
