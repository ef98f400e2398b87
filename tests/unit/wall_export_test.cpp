// The wall for the board's web page: the JSON read back by a JSON parser, the HTML fragment
// byte for byte, and the export files replaced on real folders (mode and group kept, the old
// file whole after a failure, a reader in another process never seeing half a file).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "wall/export_file.h"
#include "wall/wall_export.h"

namespace {

using testsupport::ReadFileOrNone;
using testsupport::StatOf;

using nlohmann::json;

// The quote of the escaping cases: markup, an ampersand and CP437's Ä (byte 0x8E).
const char kHostileQuote[] = "<script>alert(1)</script> & \x8E";

WallExportLine Attributed(int line, const char* quote, const char* author, const char* board, int64_t time) {
  WallExportLine l;
  l.Line = line;
  l.Quote = Text(quote);
  l.Author = author;
  l.Board = board;
  l.Time = time;
  return l;
}

WallExportLine Unattributed(int line, const char* quote) {
  WallExportLine l;
  l.Line = line;
  l.Quote = Text(quote);
  return l;
}

// ---- JSON ----------------------------------------------------------------------------------

TEST(WallJson, ParsesBackWithEveryFieldOfEachLineNewestLast) {
  const std::vector<WallExportLine> lines = {
      Attributed(12, "Hello from the top", "Zed", "Quorv Central", 1735976760),
      Unattributed(13, "Edited by hand"),
      Attributed(14, "Gr\x81\xE1" "e \x01 \x8E", "J\xC3\xBCrgen", "Nord \xE2\x98\x85", 0),
  };
  json doc = json::parse(WallJson(lines));  // throws, failing the test, on anything not JSON

  ASSERT_TRUE(doc.is_object());
  ASSERT_EQ(doc.size(), 1u) << doc.dump();
  const json& list = doc.at("lines");
  ASSERT_EQ(list.size(), 3u);
  struct Expected {
    int line;
    const char* text;
    json author, board, time;
  };
  const Expected expected[] = {
      {12, "Hello from the top", "Zed", "Quorv Central", "2025-01-04T07:46:00Z"},
      {13, "Edited by hand", nullptr, nullptr, nullptr},
      // CP437 ü ß ☺ Ä as UTF-8; the UTF-8 author and board as given.
      {14, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\xBA \xC3\x84", "J\xC3\xBCrgen", "Nord \xE2\x98\x85", "1970-01-01T00:00:00Z"},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    const json& entry = list[i];
    EXPECT_EQ(entry.size(), 5u) << "every key, known or not: " << entry.dump();
    EXPECT_EQ(entry.at("line"), expected[i].line);
    EXPECT_EQ(entry.at("text"), expected[i].text);
    EXPECT_EQ(entry.at("author"), expected[i].author);
    EXPECT_EQ(entry.at("board"), expected[i].board);
    EXPECT_EQ(entry.at("time"), expected[i].time);
  }
}

TEST(WallJson, AnEmptyWallIsAnEmptyListAndBadUtf8BecomesTheReplacementCharacter) {
  EXPECT_EQ(json::parse(WallJson({})), json::parse(R"({"lines": []})"));

  struct Case {
    const char* what;
    std::string author;
    std::string expected;
  };
  const Case cases[] = {
      {"a Latin-1 byte", "Andr\xE9", "Andr\xEF\xBF\xBD"},
      {"a sequence cut short", "Bo\xE2\x98", "Bo\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong slash", "a\xC0\xAF" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WallExportLine line = Unattributed(1, "x");
    line.Author = c.author;
    EXPECT_EQ(json::parse(WallJson({line}))["lines"][0]["author"], c.expected);
  }
}

TEST(WallHistoryJson, ParsesBackWithEveryFieldOfEachEventAndNullWhereNotKnown) {
  WallExportEvent posted;
  posted.Event = "posted";
  posted.Time = 1735976760;
  posted.Author = "Zed";
  posted.Board = "Quorv Central";
  posted.Node = 3;
  posted.Quote = "<b>Hi</b> \xC3\x84";
  WallExportEvent refused;
  refused.Event = "refused";
  refused.Reason = "over the day's limit";
  std::vector<WallExportEvent> events = {posted, refused};

  json doc = json::parse(WallHistoryJson(events));

  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc.at("history"), json::parse(R"([
    {"event": "posted", "time": "2025-01-04T07:46:00Z", "author": "Zed", "board": "Quorv Central",
     "node": 3, "text": "<b>Hi</b> \u00C4", "reason": null},
    {"event": "refused", "time": null, "author": null, "board": null, "node": null, "text": null,
     "reason": "over the day's limit"}])"));
  EXPECT_EQ(json::parse(WallHistoryJson({})), json::parse(R"({"history": []})"));
}

TEST(IsoUtcTime, WritesSecondsAsUtcInFourDigitYears) {
  struct Case {
    int64_t seconds;
    const char* expected;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1735976760, "2025-01-04T07:46:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {-62167219201, ""},
      {253402300800, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(IsoUtcTime(c.seconds), c.expected) << c.seconds;
}

TEST(WallExportLinesOf, TakesTheLinesThatHoldAQuoteWithTheirNumbers) {
  WallLines wall;
  wall.line[3] = "third";
  wall.line[14] = "newest";
  std::vector<WallExportLine> lines = WallExportLinesOf(wall);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Line, 3);
  EXPECT_EQ(lines[0].Quote.View(), "third");
  EXPECT_EQ(lines[1].Line, 14);
  EXPECT_EQ(lines[1].Quote.View(), "newest");
  EXPECT_TRUE(lines[1].Author.empty());
  EXPECT_FALSE(lines[1].Time.has_value());
}

// The history's attribution as the exports carry it: a known line with its author, board and
// time, a line the history cannot account for with none of them (never a neighbour's).
TEST(WallExportLinesOf, CarryWhoWroteEachLineAsTheHistoryTellsIt) {
  WallLines wall;
  wall.line[13] = "edited by hand";
  wall.line[14] = "caf\x82";
  std::vector<wall_history::Event> events;
  wall_history::ParseEvent("posted\t2027-01-04T07:36:31Z\tGail\tQuorv BBS\t3\tcaf\xC3\xA9", events.emplace_back());
  wall_history::ParseEvent("posted\t2027-01-04T07:30:00Z\tann\tB\t1\toriginal text", events.emplace_back());
  json parsed = json::parse(WallJson(WallExportLinesOf(wall, wall_history::Attribute(wall, events))));
  ASSERT_EQ(parsed["lines"].size(), 2u);
  const json& unknown = parsed["lines"][0];
  EXPECT_EQ(unknown["line"], 13);
  EXPECT_TRUE(unknown["author"].is_null());
  EXPECT_TRUE(unknown["board"].is_null());
  EXPECT_TRUE(unknown["time"].is_null());
  const json& known = parsed["lines"][1];
  EXPECT_EQ(known["text"], "caf\xC3\xA9");
  EXPECT_EQ(known["author"], "Gail");
  EXPECT_EQ(known["board"], "Quorv BBS");
  EXPECT_EQ(known["time"], "2027-01-04T07:36:31Z");
}

TEST(WallExportEventsOf, TakesEachEventsFieldsAndLeavesWhatIsNotKnownOut) {
  std::vector<wall_history::Event> events;
  wall_history::ParseEvent("refused\t2027-01-04T07:36:31Z\tGail\tQuorv BBS\t3\tbad \xC3\x84\twhy=holds \"bad\" from quorv.flt",
                           events.emplace_back());
  wall_history::ParseEvent("posted\t2027-01-04T08:00:00Z\tSysop\tQuorv BBS\t\tby hand\tby=sam", events.emplace_back());
  json parsed = json::parse(WallHistoryJson(WallExportEventsOf(events)));
  ASSERT_EQ(parsed["history"].size(), 2u);
  const json& refused = parsed["history"][0];
  EXPECT_EQ(refused["event"], "refused");
  EXPECT_EQ(refused["time"], "2027-01-04T07:36:31Z");
  EXPECT_EQ(refused["node"], 3);
  EXPECT_EQ(refused["text"], "bad \xC3\x84");
  EXPECT_EQ(refused["reason"], "holds \"bad\" from quorv.flt");
  const json& sysop = parsed["history"][1];
  EXPECT_TRUE(sysop["node"].is_null()) << "posted from no node";
  EXPECT_TRUE(sysop["reason"].is_null());
}

// [Export] as quorv.ini beside the configuration names it, absolute; nothing without it.
TEST(WallExportsFor, TakesTheExportPathsFromTheSettingsBesideTheConfiguration) {
  testsupport::TempFolder folder("exportsfor");
  EXPECT_TRUE(WallExportsFor(folder / "quorv.cfg").Json.empty());
  EXPECT_TRUE(WallExportsFor(folder / "quorv.cfg").Html.empty());
  testsupport::WriteFile(folder / "quorv.ini", "[Export]\nJson = web/wall.json\nHtml = /srv/www/wall.html\n");
  WallExportPaths paths = WallExportsFor(folder / "quorv.cfg");
  EXPECT_EQ(paths.Json, folder / "web/wall.json");
  EXPECT_EQ(paths.Html, "/srv/www/wall.html");
}

// ---- HTML ----------------------------------------------------------------------------------

TEST(WallHtml, EscapesEveryTextAndShowsCp437AsUnicodeReferences) {
  const std::vector<WallExportLine> lines = {
      Attributed(13, kHostileQuote, "O'Neil \"<b>\"", "R&D <BBS>", 1735976760),
      Unattributed(14, "\x01 smile, \xB0\xDB"),
  };
  EXPECT_EQ(WallHtml(lines),
            "<ul class=\"quorv-wall\">\n"
            "<li class=\"quorv-line\"><span class=\"quorv-text\">"
            "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &#196;</span>"
            " <span class=\"quorv-author\">O&#39;Neil &quot;&lt;b&gt;&quot;</span>"
            " <span class=\"quorv-board\">R&amp;D &lt;BBS&gt;</span>"
            " <time class=\"quorv-time\" datetime=\"2025-01-04T07:46:00Z\">2025-01-04T07:46:00Z</time></li>\n"
            "<li class=\"quorv-line\"><span class=\"quorv-text\">&#9786; smile, &#9617;&#9608;</span></li>\n"
            "</ul>\n");
}

TEST(WallHtml, UnicodeTextsAreReferencesAndControlsOrBadBytesTheReplacementCharacter) {
  WallExportLine line = Unattributed(1, "q");
  line.Author = "J\xC3\xBCrgen\x1B[2J\xFF";
  EXPECT_NE(WallHtml({line}).find("<span class=\"quorv-author\">J&#252;rgen&#65533;[2J&#65533;</span>"),
            std::string::npos)
      << WallHtml({line});
  EXPECT_EQ(WallHtml({}), "<ul class=\"quorv-wall\">\n</ul>\n");
}

TEST(WallHtml, AnotherBoardsQuoteIsNamedAuthorAtBoard) {
  WallExportLine line = Attributed(14, "theirs", "Bob", "Board B", 1735976760);
  line.Imported = true;
  EXPECT_NE(WallHtml({line}).find(" <span class=\"quorv-author\">Bob</span>@<span class=\"quorv-board\">Board B</span>"),
            std::string::npos)
      << WallHtml({line});
}

// ---- replacing an export file --------------------------------------------------------------

constexpr uid_t kOldOwner = 4242;
constexpr gid_t kWebGroup = 4343;
constexpr uid_t kOtherUser = 4444;
constexpr gid_t kOtherGroup = 4545;

class ExportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorv-export-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);  // the writers run as another user must reach it
  }
  void TearDown() override {
    std::system(("chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'").c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::set<std::string> Entries(const std::string& sub = "") const {
    return testsupport::FolderNames(sub.empty() ? dir_ : Path(sub));
  }

  // Runs replace in a child process set up by prepare (another user, a limit); its result
  // is the child's exit code: 0 replaced, 1 refused with a reason, 2 refused without one,
  // 255 when prepare failed.
  static int ReplaceInChild(const std::function<bool()>& prepare, const std::string& path, const std::string& bytes) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (!prepare()) ::_exit(255);
      std::string why;
      if (ReplaceExportFile(path, bytes, why)) ::_exit(0);
      ::_exit(why.empty() ? 2 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
  }

  std::string dir_;
};

TEST_F(ExportFile, ANewFileIsReadableByEveryoneWhateverTheUmask) {
  mode_t saved = ::umask(077);
  std::string why;
  bool replaced = ReplaceExportFile(Path("wall.json"), "{}\n", why);
  ::umask(saved);

  ASSERT_TRUE(replaced) << why;
  EXPECT_EQ(ReadFileOrNone(Path("wall.json")), "{}\n");
  EXPECT_EQ(StatOf(Path("wall.json")).st_mode & 07777, 0644u);
  EXPECT_EQ(Entries(), std::set<std::string>{"wall.json"}) << "no temporary file is left";
}

TEST_F(ExportFile, AReplacementKeepsTheOldFilesOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  Put("wall.html", "old");
  ASSERT_EQ(::chown(Path("wall.html").c_str(), kOldOwner, kWebGroup), 0);
  ASSERT_EQ(::chmod(Path("wall.html").c_str(), 0640), 0);

  std::string why;
  ASSERT_TRUE(ReplaceExportFile(Path("wall.html"), "new", why)) << why;

  struct stat st = StatOf(Path("wall.html"));
  EXPECT_EQ(ReadFileOrNone(Path("wall.html")), "new");
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, kOldOwner);
  EXPECT_EQ(st.st_gid, kWebGroup);
}

TEST_F(ExportFile, AnotherUserKeepsTheGroupItIsAMemberOfAndTheMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  ASSERT_EQ(::chown(dir_.c_str(), kOtherUser, kOtherGroup), 0);
  Put("wall.json", "old");
  ASSERT_EQ(::chown(Path("wall.json").c_str(), kOtherUser, kWebGroup), 0);
  ASSERT_EQ(::chmod(Path("wall.json").c_str(), 0664), 0);
  auto asMemberOfWebGroup = [] {
    gid_t groups[] = {kWebGroup};
    return ::setgroups(1, groups) == 0 && ::setgid(kOtherGroup) == 0 && ::setuid(kOtherUser) == 0;
  };

  EXPECT_EQ(ReplaceInChild(asMemberOfWebGroup, Path("wall.json"), "new"), 0);

  struct stat st = StatOf(Path("wall.json"));
  EXPECT_EQ(ReadFileOrNone(Path("wall.json")), "new");
  EXPECT_EQ(st.st_gid, kWebGroup);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST_F(ExportFile, ALinkIsFollowedToTheFileItNamesAndStaysALink) {
  ASSERT_EQ(::mkdir(Path("www").c_str(), 0755), 0);
  Put("www/wall.json", "old");
  ASSERT_EQ(::symlink("www/wall.json", Path("wall.json").c_str()), 0);
  ASSERT_EQ(::symlink("www/new.json", Path("dangling.json").c_str()), 0);

  std::string why;
  ASSERT_TRUE(ReplaceExportFile(Path("wall.json"), "new", why)) << why;
  ASSERT_TRUE(ReplaceExportFile(Path("dangling.json"), "made", why)) << why;

  struct stat st;
  ASSERT_EQ(::lstat(Path("wall.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileOrNone(Path("www/wall.json")), "new");
  EXPECT_EQ(ReadFileOrNone(Path("www/new.json")), "made");
  EXPECT_EQ(Entries("www"), (std::set<std::string>{"wall.json", "new.json"}));
}

TEST_F(ExportFile, AFailureSaysWhyAndLeavesTheOldFileWholeAndNoTemporary) {
  const bool root = ::geteuid() == 0;
  // A write that fails halfway: the file size limit stops it after 1000 bytes.
  auto shortOfRoom = [] {
    struct rlimit limit = {1000, 1000};
    return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  auto asOtherUser = [] { return ::setgroups(0, nullptr) == 0 && ::setgid(kOtherGroup) == 0 && ::setuid(kOtherUser) == 0; };
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void(const std::string& dir)> arrange;  // the folder "www" holds "wall.json"
    std::function<bool()> prepare;
  };
  const Case cases[] = {
      {"the write runs out of room", false, [](const std::string&) {}, shortOfRoom},
      {"a folder the writer may not write", true,
       [](const std::string& dir) {
         ::chmod((dir + "/www").c_str(), 0755);
         ::chmod((dir + "/www/wall.json").c_str(), 0666);
       },
       asOtherUser},
      {"a file the writer may not write", true,
       [](const std::string& dir) {
         ::chown((dir + "/www").c_str(), kOtherUser, kOtherGroup);
         ::chmod((dir + "/www/wall.json").c_str(), 0644);
       },
       asOtherUser},
      {"a group the writer cannot give", true,
       [](const std::string& dir) {
         ::chown((dir + "/www").c_str(), kOtherUser, kOtherGroup);
         ::chown((dir + "/www/wall.json").c_str(), kOtherUser, kWebGroup);
         ::chmod((dir + "/www/wall.json").c_str(), 0664);
       },
       asOtherUser},  // a member of its own group only
  };
  const std::string big(100000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    std::system(("rm -rf '" + dir_ + "'/*").c_str());
    ASSERT_EQ(::mkdir(Path("www").c_str(), 0755), 0);
    Put("www/wall.json", "old, whole");
    c.arrange(dir_);

    EXPECT_EQ(ReplaceInChild(c.prepare, Path("www/wall.json"), big), 1);

    EXPECT_EQ(ReadFileOrNone(Path("www/wall.json")), "old, whole");
    EXPECT_EQ(Entries("www"), std::set<std::string>{"wall.json"});
  }
}

TEST_F(ExportFile, WhatCannotBeAFileIsRefusedWithAReason) {
  ASSERT_EQ(::mkdir(Path("wall.json").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"no name", ""},
      {"a folder", Path("wall.json")},
      {"a folder that is not there", Path("missing/wall.json")},
      {"a link to itself", Path("loop")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(ReplaceExportFile(c.path, "x", why));
    EXPECT_FALSE(why.empty());
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"wall.json", "loop"}));
}

TEST_F(ExportFile, OldTemporariesOfKilledWritersAreRemovedAndNothingElse) {
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"wall.json.tmp-Ab3xQz", true, true},
      {"wall.json.tmp-Ab3xQz1", true, false},  // not a temporary name
      {"wall.json.tmp-Ab3xQ", true, false},
      {"wall.json.backup", true, false},
      {"wall.html.tmp-Ab3xQz", true, false},  // another file's
      {"wall.json.tmp-Cd4yRw", false, false},  // a writer's at work now
  };
  for (const Case& c : cases) {
    Put(c.name, "left");
    if (c.old) {
      struct timeval times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimes(Path(c.name).c_str(), times), 0);
    }
  }
  std::string why;
  ASSERT_TRUE(ReplaceExportFile(Path("wall.json"), "new", why)) << why;
  std::set<std::string> entries = Entries();
  for (const Case& c : cases) EXPECT_EQ(entries.count(c.name), c.removed ? 0u : 1u) << c.name;
}

// The exports of a wall far larger than 14 lines, so a rewrite takes many writes: version a
// has this many lines, version b one more.
std::string LargeExport(int extra) {
  std::vector<WallExportLine> lines;
  for (int k = 0; k < 3000 + extra; ++k) {
    lines.push_back(Attributed(k, "A quote of sixty-five characters to make the export large enough.",
                               "Author", "Board", 1735976760 + k));
  }
  return WallJson(lines);
}

TEST_F(ExportFile, AReaderInAnotherProcessNeverSeesHalfAFile) {
  const std::string versions[2] = {LargeExport(0), LargeExport(1)};
  ASSERT_GT(versions[0].size(), 300000u);
  const std::string path = Path("wall.json");
  std::string why;
  ASSERT_TRUE(ReplaceExportFile(path, versions[0], why)) << why;

  struct Shared {
    std::atomic<int> reads;
    std::atomic<int> seen[2];
    std::atomic<bool> stop;
  };
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) Shared{};

  pid_t reader = ::fork();
  if (reader == 0) {
    // Exit 1: a read that is no JSON; 2: JSON that is neither version.
    while (!shared->stop.load()) {
      json doc = json::parse(ReadFileOrNone(path), nullptr, false);
      if (doc.is_discarded()) ::_exit(1);
      size_t count = doc.is_object() && doc.contains("lines") ? doc["lines"].size() : 0;
      if (count != 3000 && count != 3001) ::_exit(2);
      ++shared->seen[count - 3000];
      ++shared->reads;
    }
    ::_exit(0);
  }
  ASSERT_GT(reader, 0);

  // Replaces until the reader has read often and seen both versions (or has stopped).
  int replacements = 0;
  int status = 0;
  bool readerEnded = false;
  while (replacements < 100 || shared->reads.load() < 100 || shared->seen[0].load() == 0 ||
         shared->seen[1].load() == 0) {
    ASSERT_TRUE(ReplaceExportFile(path, versions[++replacements % 2], why)) << why;
    if (::waitpid(reader, &status, WNOHANG) == reader) {
      readerEnded = true;
      break;
    }
  }
  shared->stop = true;
  if (!readerEnded) ::waitpid(reader, &status, 0);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a read was not JSON, 2: a read held neither version";
  EXPECT_GE(shared->reads.load(), 100);
  EXPECT_GT(shared->seen[0].load(), 0);
  EXPECT_GT(shared->seen[1].load(), 0);
  EXPECT_EQ(Entries(), std::set<std::string>{"wall.json"});
  ::munmap(memory, sizeof(Shared));
}

TEST_F(ExportFile, WriteWallExportsWritesEachNamedFileAndSaysWhichFailed) {
  const std::vector<WallExportLine> lines = {Attributed(14, kHostileQuote, "Zed", "Quorv Central", 1735976760)};
  struct Case {
    const char* what;
    WallExportPaths paths;
    size_t failures;
    bool jsonWritten, htmlWritten;
  };
  const Case cases[] = {
      {"none named", {"", ""}, 0, false, false},
      {"both", {Path("wall.json"), Path("wall.html")}, 0, true, true},
      {"the JSON's folder missing", {Path("none/wall.json"), Path("wall.html")}, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf '" + dir_ + "'/*").c_str());
    std::vector<std::string> failures = WriteWallExports(c.paths, lines);
    ASSERT_EQ(failures.size(), c.failures);
    if (c.failures) {
      EXPECT_EQ(failures[0].rfind("JSON export " + c.paths.Json + ": ", 0), 0u) << failures[0];
    }
    EXPECT_EQ(ReadFileOrNone(Path("wall.json")), c.jsonWritten ? WallJson(lines) : "<none>");
    EXPECT_EQ(ReadFileOrNone(Path("wall.html")), c.htmlWritten ? WallHtml(lines) : "<none>");
  }
}

}  // namespace
