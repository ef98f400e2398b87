// The scan of the door's link folder in real folders: flow files naming packets with each
// prefix, packets laid there, files it must refuse, the busy lock, bad packets, its bound.
#include "ftn/inbound.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ftn/ibol.h"
#include "ftn/packet_file.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace ftn;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// The door as point 2:999/2.1: its folder is the boss's 03e70002.pnt, its files 00000001.*.
const Address kDoor{2, 999, 2, 1, ""};
const char* const kPassword = "PW";

std::string QuotePacket(const std::string& quote, const std::string& password = kPassword) {
  IbolPost post;
  post.author = "Ann";
  post.board = "Board A";
  post.quote = quote;
  post.address = {2, 999, 1, 0, ""};
  post.msgidSerial = 1;
  PacketHeader header;
  header.orig = {2, 999, 2, 0, ""};
  header.dest = kDoor;
  header.password = password;
  return EncodePacket(header, {MakeIbolMessage(post)});
}

// The first quote of a packet handed over, or why there is none.
std::string QuoteOf(const InboundPacket& p) {
  if (p.packet.messages.empty()) return "(no message)";
  IbolQuotes q = ExtractIbolQuotes(p.packet.messages[0], kIbolDefaultArea);
  return q.quotes.empty() ? "(no quote)" : q.quotes[0];
}

// A tosser's layout: its packet folder and the door's link folder.
struct Board {
  TempFolder top{"ftn-inbound"};
  std::string packets = top / "pk";
  std::string link = top / "03e70002.pnt";
  InboundOptions options;

  Board() {
    fs::create_directory(packets);
    fs::create_directory(link);
    options.link = kDoor;
    options.password = kPassword;
  }

  std::string Packet(const std::string& name, const std::string& quote) {
    WriteFile(packets + "/" + name, QuotePacket(quote));
    return packets + "/" + name;
  }

  // Scans, taking every packet; the quotes in the order handed.
  InboundReport Scan(std::vector<std::string>& quotes, PacketTaken answer = PacketTaken::kTaken) {
    return ScanInbound(link, options, [&](const InboundPacket& p) {
      quotes.push_back(QuoteOf(p));
      return answer;
    });
  }
};

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

std::string Notes(const std::vector<InboundNote>& notes) {
  std::string text;
  for (const InboundNote& n : notes) text += n.path + ": " + n.reason + (n.movedTo.empty() ? "" : " -> " + n.movedTo) + "\n";
  return text;
}

TEST(FtnInbound, NamesAFlowFileAndALinksFiles) {
  struct Case {
    const char* name;
    bool flow;
  } names[] = {
      {"00000001.hlo", true}, {"00000001.flo", true}, {"03E70002.CLO", true}, {"x.dlo", true},
      {"x.ilo", true},        {"x.out", false},       {"x.hut", false},       {"x.bsy", false},
      {"hlo", false},         {".hlo", false},        {"a/x.flo", false},     {"x.hlo.bak", false},
  };
  for (const Case& c : names) EXPECT_EQ(IsFlowFileName(c.name), c.flow) << c.name;
  EXPECT_EQ(FlowBaseName({2, 999, 2, 1, ""}), "00000001");
  EXPECT_EQ(FlowBaseName({2, 999, 2, 0x1f, ""}), "0000001f");
  EXPECT_EQ(FlowBaseName({2, 999, 3, 0, ""}), "03e70003");
}

TEST(FtnInbound, TakesWhatFlowLinesNameAsTheirPrefixSays) {
  Board b;
  struct Case {
    const char* prefix;
    const char* quote;
    bool handed;
    enum { kGone, kEmpty, kKept } after;
  } cases[] = {
      {"^", "deleted once sent", true, Case::kGone},
      {"-", "deleted too", true, Case::kGone},
      {"#", "truncated once sent", true, Case::kEmpty},
      {"", "left where it is", true, Case::kKept},
      {"@", "left too", true, Case::kKept},
      {"~", "already sent", false, Case::kKept},
      {"!", "never sent", false, Case::kKept},
  };
  std::string flow, kept;
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string line = std::string(c.prefix) + b.Packet("p" + std::to_string(i) + ".pkt", c.quote) + "\r\n";
    flow += line;
    if (!c.handed) kept += line;
    if (c.handed) expected.push_back(c.quote);
  }
  WriteFile(b.link + "/00000001.hlo", flow);
  ASSERT_EQ(::chmod((b.link + "/00000001.hlo").c_str(), 0640), 0);
  // Another flavour, read in name order; and a packet laid in the folder, read last.
  WriteFile(b.link + "/00000001.flo", "^" + b.Packet("first.pkt", "from the .flo") + "\n");
  WriteFile(b.link + "/3b000001.pkt", QuotePacket("laid in the folder"));
  expected.insert(expected.begin(), "from the .flo");
  expected.push_back("laid in the folder");

  std::vector<std::string> quotes;
  InboundReport r = b.Scan(quotes);
  EXPECT_EQ(r.state, InboundReport::State::kDone) << r.error;
  EXPECT_EQ(quotes, expected);
  EXPECT_EQ(r.taken, expected.size());
  EXPECT_EQ(Notes(r.refused) + Notes(r.bad) + Notes(r.failures), "");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = b.packets + "/p" + std::to_string(i) + ".pkt";
    const Case& c = cases[i];
    const std::string bytes = c.after == Case::kEmpty ? "" : c.after == Case::kKept ? QuotePacket(c.quote) : "(gone)";
    EXPECT_EQ(fs::exists(path) ? ReadFile(path) : "(gone)", bytes) << c.prefix << " " << c.quote;
  }
  // Only the lines not taken stay, as written; the mode is the tosser's, not our umask's.
  EXPECT_EQ(ReadFile(b.link + "/00000001.hlo"), kept);
  EXPECT_EQ(fs::status(b.link + "/00000001.hlo").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(b.link + "/00000001.flo")) << "a flow file naming nothing more is removed";
  EXPECT_FALSE(fs::exists(b.packets + "/first.pkt"));
  EXPECT_FALSE(fs::exists(b.link + "/3b000001.pkt"));
  EXPECT_FALSE(fs::exists(b.link + "/00000001.bsy"));

  quotes.clear();
  r = b.Scan(quotes);
  EXPECT_EQ(quotes, std::vector<std::string>{}) << "a packet taken is not handed again";
}

TEST(FtnInbound, ReadsOnlyTheLinksFlowFilesInAFolderSharedWithOthers) {
  Board b;
  WriteFile(b.link + "/00000002.hlo", "^" + b.Packet("other.pkt", "for point 2") + "\n");
  WriteFile(b.link + "/00000001.hlo", "^" + b.Packet("mine.pkt", "for the door") + "\n");
  std::vector<std::string> quotes;
  b.Scan(quotes);
  EXPECT_EQ(quotes, std::vector<std::string>{"for the door"});
  EXPECT_TRUE(fs::exists(b.packets + "/other.pkt"));
  EXPECT_TRUE(fs::exists(b.link + "/00000002.hlo"));
}

TEST(FtnInbound, RefusesWhatIsNoPlainPacketAndLeavesItsLine) {
  Board b;
  const std::string target = b.Packet("target.pkt", "reached through a link");
  ASSERT_EQ(::symlink(target.c_str(), (b.packets + "/link.pkt").c_str()), 0);
  ASSERT_EQ(::mkfifo((b.packets + "/fifo.pkt").c_str(), 0644), 0);  // a scan that opened it would hang
  fs::create_directory(b.packets + "/dir.pkt");
  WriteFile(b.packets + "/archive.su0", QuotePacket("not a packet's name"));
  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"link.pkt", "a symbolic link"},
      {"fifo.pkt", "not a regular file"},
      {"dir.pkt", "not a regular file"},
      {"archive.su0", "not named *.pkt"},
  };
  std::string flow;
  for (const Case& c : cases) flow += "^" + b.packets + "/" + c.file + "\n";
  const std::string gone = "^" + b.packets + "/gone.pkt\n";
  WriteFile(b.link + "/00000001.hlo", flow + gone + "^" + b.Packet("good.pkt", "the good one") + "\n");
  // A link laid in the folder, and a flow file that is a link, are not followed either.
  ASSERT_EQ(::symlink(target.c_str(), (b.link + "/laid.pkt").c_str()), 0);
  WriteFile(b.top / "elsewhere.flo", "^" + target + "\n");
  ASSERT_EQ(::symlink((b.top / "elsewhere.flo").c_str(), (b.link + "/00000001.flo").c_str()), 0);

  std::vector<std::string> quotes;
  InboundReport r = b.Scan(quotes);
  EXPECT_EQ(quotes, std::vector<std::string>{"the good one"});
  std::string refused = Notes(r.refused);
  for (const Case& c : cases) {
    EXPECT_NE(refused.find(b.packets + "/" + c.file + ": " + c.reason + "\n"), std::string::npos) << refused;
    EXPECT_TRUE(fs::exists(fs::symlink_status(b.packets + "/" + c.file))) << c.file << " is not removed";
  }
  EXPECT_NE(refused.find(b.link + "/laid.pkt: a symbolic link\n"), std::string::npos) << refused;
  EXPECT_NE(refused.find(b.link + "/00000001.flo: a symbolic link\n"), std::string::npos) << refused;
  EXPECT_EQ(ReadFile(target), QuotePacket("reached through a link"));
  EXPECT_EQ(ReadFile(b.top / "elsewhere.flo"), "^" + target + "\n");
  // The refused files' lines stay for the sysop; the line of a file gone is dropped.
  EXPECT_EQ(ReadFile(b.link + "/00000001.hlo"), flow);
  EXPECT_FALSE(fs::exists(b.top / "03e70002.pnt/bad")) << "nothing refused goes to bad/";
}

TEST(FtnInbound, RefusesAnotherUsersPacketAndKeepsTheTossersFlowFileItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root";
  Board b;
  // The tosser runs as 4444: its folders and files are its own.
  for (const std::string& folder : {b.packets, b.link}) ASSERT_EQ(::chown(folder.c_str(), 4444, 4545), 0);
  const std::string foreign = b.Packet("foreign.pkt", "planted by 4242");
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4545), 0);
  const std::string tossers = b.Packet("tossers.pkt", "the tosser's");
  ASSERT_EQ(::chown(tossers.c_str(), 4444, 4545), 0);
  const std::string flow = b.link + "/00000001.hlo";
  WriteFile(flow, "^" + foreign + "\n^" + tossers + "\n");
  ASSERT_EQ(::chown(flow.c_str(), 4444, 4545), 0);

  std::vector<std::string> quotes;
  InboundReport r = b.Scan(quotes);
  EXPECT_EQ(quotes, std::vector<std::string>{"the tosser's"});
  EXPECT_EQ(Notes(r.refused), foreign + ": owned by another user than its folder\n");
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_FALSE(fs::exists(tossers));
  EXPECT_EQ(ReadFile(flow), "^" + foreign + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(flow.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4444u) << "the rewritten flow file is still the tosser's, so the next scan takes it";
  EXPECT_EQ(st.st_gid, 4545u);
}

TEST(FtnInbound, ADoorOfTheTossersGroupLeavesTheFlowFileTheTossers) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  Board b;
  // The tosser is 4444; the door 4446, in the tosser's group 4545, which may write its folders.
  ASSERT_EQ(::chmod(b.top.Path().c_str(), 0755), 0);
  for (const std::string& folder : {b.packets, b.link}) {
    ASSERT_EQ(::chown(folder.c_str(), 4444, 4545), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  }
  const std::string flow = b.link + "/00000001.hlo";
  std::string lines;
  for (const char* name : {"a.pkt", "b.pkt"}) {
    const std::string packet = b.Packet(name, name);
    ASSERT_EQ(::chown(packet.c_str(), 4444, 4545), 0);
    lines += (lines.empty() ? "^" : "") + packet + "\n";  // the second is left where it is
  }
  WriteFile(flow, "~" + b.packets + "/done.pkt\n" + lines);
  ASSERT_EQ(::chown(flow.c_str(), 4444, 4545), 0);
  ASSERT_EQ(::chmod(flow.c_str(), 0664), 0);
  struct stat before {};
  ASSERT_EQ(::stat(flow.c_str(), &before), 0);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    gid_t group = 4545;
    if (::setgroups(1, &group) != 0 || ::setgid(4545) != 0 || ::setuid(4446) != 0) ::_exit(100);
    std::vector<std::string> quotes;
    InboundReport r = b.Scan(quotes);
    bool clean = r.state == InboundReport::State::kDone && r.failures.empty() && r.refused.empty();
    ::_exit(clean ? static_cast<int>(r.taken) : 101);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2) << "100: no second user; 101: the scan failed, or a file did or was refused";
  EXPECT_EQ(ReadFile(flow), "~" + b.packets + "/done.pkt\n");
  struct stat after {};
  ASSERT_EQ(::stat(flow.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "written in place: a new file would be the door's";
  EXPECT_EQ(after.st_uid, 4444u);
  EXPECT_FALSE(fs::exists(b.packets + "/a.pkt"));
  EXPECT_TRUE(fs::exists(b.packets + "/b.pkt"));
}

TEST(FtnInbound, DoesNothingWhileAnotherProgramHoldsTheBusyLock) {
  Board b;
  const std::string lock = b.link + "/00000001.bsy";
  const std::string packet = b.Packet("p.pkt", "waits");
  WriteFile(b.link + "/00000001.hlo", "^" + packet + "\n");
  WriteFile(lock, "4242\n");
  std::vector<std::string> quotes;
  InboundReport r = b.Scan(quotes);
  EXPECT_EQ(r.state, InboundReport::State::kBusy);
  EXPECT_EQ(r.lockPath, lock);
  EXPECT_TRUE(quotes.empty());
  EXPECT_EQ(ReadFile(lock), "4242\n");
  EXPECT_TRUE(fs::exists(packet));
  EXPECT_EQ(ReadFile(b.link + "/00000001.hlo"), "^" + packet + "\n");

  // Its own lock is there while it works, and gone after.
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  std::string during;
  r = ScanInbound(b.link, b.options, [&](const InboundPacket&) {
    during = ReadFile(lock);
    return PacketTaken::kTaken;
  });
  EXPECT_EQ(r.state, InboundReport::State::kDone);
  EXPECT_EQ(during, std::to_string(::getpid()) + "\n");
  EXPECT_FALSE(fs::exists(lock));
}

TEST(FtnInbound, SaysWhenTheFolderIsMissingOrUnusable) {
  Board b;
  std::vector<std::string> quotes;
  InboundReport r = ScanInbound(b.top / "none.pnt", b.options, [&](const InboundPacket&) { return PacketTaken::kTaken; });
  EXPECT_EQ(r.state, InboundReport::State::kMissing);
  EXPECT_NE(r.error.find("none.pnt"), std::string::npos) << r.error;
  WriteFile(b.top / "file", "");
  r = ScanInbound(b.top / "file", b.options, [&](const InboundPacket&) { return PacketTaken::kTaken; });
  EXPECT_EQ(r.state, InboundReport::State::kFailed);
  EXPECT_EQ(r.error, (b.top / "file") + ": not a folder");
}

TEST(FtnInbound, PutsUnreadablePacketsIntoBadWithTheirReasonAndGoesOn) {
  Board b;
  b.options.limits.maxPacket = 4096;
  const std::string whole = QuotePacket("whole");
  std::string notType2 = whole;
  notType2[pkt::kPacketType] = 3;
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"cut.pkt", whole.substr(0, whole.size() - 1), "truncated"},
      {"password.pkt", QuotePacket("whole", "WRONG"), "wrong password"},
      {"type3.pkt", notType2, "not a type 2 packet"},
      {"large.pkt", whole + std::string(4096, 'x'), "over the packet size bound"},
  };
  std::string flow;
  for (const Case& c : cases) {
    WriteFile(b.packets + "/" + c.name, c.bytes);
    flow += "^" + b.packets + "/" + c.name + "\n";
  }
  // A bad packet a line says to leave is copied, one to truncate is copied then truncated; a
  // bad one laid in the folder is moved, and one of the same name meets no other in bad/.
  WriteFile(b.packets + "/leave.pkt", "junk");
  WriteFile(b.packets + "/trunc.pkt", "junk");
  WriteFile(b.link + "/cut.pkt", "junk");
  flow += b.packets + "/leave.pkt\n#" + b.packets + "/trunc.pkt\n";
  WriteFile(b.link + "/00000001.hlo", flow + "^" + b.Packet("good.pkt", "after the bad ones") + "\n");

  std::vector<std::string> quotes;
  InboundReport r = b.Scan(quotes);
  EXPECT_EQ(r.state, InboundReport::State::kDone);
  EXPECT_EQ(quotes, std::vector<std::string>{"after the bad ones"});
  const std::string bad = b.link + "/bad";
  std::string expected;
  for (const Case& c : cases) expected += b.packets + "/" + c.name + ": " + c.reason + " -> " + bad + "/" + c.name + "\n";
  expected += b.packets + "/leave.pkt: truncated -> " + bad + "/leave.pkt\n";
  expected += b.packets + "/trunc.pkt: truncated -> " + bad + "/trunc.pkt\n";
  expected += b.link + "/cut.pkt: truncated -> " + bad + "/cut.1.pkt\n";
  EXPECT_EQ(Notes(r.bad), expected);
  EXPECT_EQ(Notes(r.failures), "");
  for (const Case& c : cases) {
    EXPECT_FALSE(fs::exists(b.packets + "/" + c.name)) << c.name;
    EXPECT_EQ(ReadFile(bad + "/" + c.name), c.bytes) << c.name;
  }
  EXPECT_EQ(ReadFile(b.packets + "/leave.pkt"), "junk");
  EXPECT_EQ(ReadFile(b.packets + "/trunc.pkt"), "");
  EXPECT_EQ(ReadFile(bad + "/cut.1.pkt"), "junk");
  EXPECT_FALSE(fs::exists(b.link + "/00000001.hlo"));
  EXPECT_EQ(fs::status(bad).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(FtnInbound, NeverFollowsALinkPutWhereBadGoes) {
  Board b;
  fs::create_directory(b.top / "elsewhere");
  ASSERT_EQ(::symlink((b.top / "elsewhere").c_str(), (b.link + "/bad").c_str()), 0);
  WriteFile(b.link + "/cut.pkt", "junk");
  std::vector<std::string> quotes;
  InboundReport r = b.Scan(quotes);
  ASSERT_EQ(r.bad.size(), 1u);
  EXPECT_EQ(r.bad[0].movedTo, "");
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_NE(r.failures[0].reason.find("cannot open the folder " + b.link + "/bad"), std::string::npos) << r.failures[0].reason;
  EXPECT_TRUE(fs::is_empty(b.top / "elsewhere"));
  EXPECT_TRUE(fs::exists(b.link + "/cut.pkt"));
}

TEST(FtnInbound, StopsAfterItsBoundAndSaysHowManyRemain) {
  Board b;
  std::string flow;
  for (int i = 0; i < 3; ++i) flow += "^" + b.Packet("f" + std::to_string(i) + ".pkt", "flow " + std::to_string(i)) + "\n";
  WriteFile(b.link + "/00000001.hlo", flow);
  for (int i = 0; i < 2; ++i) WriteFile(b.link + "/l" + std::to_string(i) + ".pkt", QuotePacket("laid " + std::to_string(i)));
  b.options.maxPackets = 2;
  struct Round {
    std::vector<std::string> quotes;
    size_t remaining;
  } rounds[] = {
      {{"flow 0", "flow 1"}, 3},
      {{"flow 2", "laid 0"}, 1},
      {{"laid 1"}, 0},
      {{}, 0},
  };
  for (const Round& round : rounds) {
    std::vector<std::string> quotes;
    InboundReport r = b.Scan(quotes);
    EXPECT_EQ(quotes, round.quotes);
    EXPECT_EQ(r.remaining, round.remaining);
    EXPECT_EQ(r.taken, round.quotes.size());
  }
}

TEST(FtnInbound, LeavesAPacketTheCallerDidNotTake) {
  Board b;
  const std::string flow = "^" + b.Packet("a.pkt", "a") + "\n^" + b.Packet("b.pkt", "b") + "\n";
  WriteFile(b.link + "/00000001.hlo", flow);
  struct Case {
    PacketTaken answer;
    std::vector<std::string> handed;
    size_t left, remaining;
  } cases[] = {
      {PacketTaken::kLeft, {"a", "b"}, 2, 0},
      {PacketTaken::kStop, {"a"}, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> quotes;
    InboundReport r = b.Scan(quotes, c.answer);
    EXPECT_EQ(quotes, c.handed);
    EXPECT_EQ(r.taken, 0u);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.remaining, c.remaining);
    EXPECT_EQ(ReadFile(b.link + "/00000001.hlo"), flow);
    EXPECT_TRUE(fs::exists(b.packets + "/a.pkt") && fs::exists(b.packets + "/b.pkt"));
  }
}

TEST(FtnInbound, MovesPacketsTakenIntoTheKeepFolder) {
  Board b;
  fs::create_directory(b.top / "keep");
  b.options.keepFolder = b.top / "keep";
  // The same name in the packet folder and the link folder: neither is written over.
  WriteFile(b.link + "/00000001.hlo", "^" + b.Packet("same.pkt", "deleted once sent") + "\n#" +
                                          b.Packet("t.pkt", "truncated once sent") + "\n" + b.Packet("l.pkt", "left") + "\n");
  WriteFile(b.link + "/same.pkt", QuotePacket("laid"));
  std::vector<std::string> quotes;
  InboundReport r = b.Scan(quotes);
  EXPECT_EQ(r.taken, 4u);
  EXPECT_EQ(Notes(r.failures), "");
  EXPECT_EQ(ReadFile(b.top / "keep/same.pkt"), QuotePacket("deleted once sent"));
  EXPECT_EQ(ReadFile(b.top / "keep/same.1.pkt"), QuotePacket("laid"));
  EXPECT_EQ(ReadFile(b.top / "keep/t.pkt"), QuotePacket("truncated once sent"));
  EXPECT_FALSE(fs::exists(b.top / "keep/l.pkt")) << "a file left where it is needs no copy";
  EXPECT_FALSE(fs::exists(b.packets + "/same.pkt"));
  EXPECT_EQ(ReadFile(b.packets + "/t.pkt"), "");
  EXPECT_FALSE(fs::exists(b.link + "/same.pkt"));
  EXPECT_FALSE(fs::exists(b.link + "/00000001.hlo"));
}

TEST(FtnInbound, MovesIntoAKeepFolderOnAnotherFileSystemByACopy) {
  Board b;
  std::string pattern = "/dev/shm/quorv-ftn-keep-XXXXXX";
  if (!::mkdtemp(pattern.data())) GTEST_SKIP() << "no /dev/shm";
  const std::string keep = pattern;
  struct stat here {}, there {};
  ASSERT_EQ(::stat(b.link.c_str(), &here), 0);
  ASSERT_EQ(::stat(keep.c_str(), &there), 0);
  if (here.st_dev == there.st_dev) {
    fs::remove_all(keep);
    GTEST_SKIP() << "/dev/shm is on the same file system as /tmp";
  }
  b.options.keepFolder = keep;
  WriteFile(b.link + "/00000001.hlo", "^" + b.Packet("p.pkt", "far away") + "\n");
  std::vector<std::string> quotes;
  InboundReport r = b.Scan(quotes);
  EXPECT_EQ(Notes(r.failures), "");
  EXPECT_EQ(ReadFile(keep + "/p.pkt"), QuotePacket("far away"));
  EXPECT_FALSE(fs::exists(b.packets + "/p.pkt"));
  EXPECT_EQ(Names(keep), std::vector<std::string>{"p.pkt"}) << "no temporary copy left";
  fs::remove_all(keep);
}

TEST(FtnInbound, TakesAFileTwoLinesNameOnce) {
  Board b;
  const std::string p = b.Packet("p.pkt", "named twice");
  WriteFile(b.link + "/00000001.hlo", p + "\n^" + p + "\n");
  std::vector<std::string> quotes;
  b.Scan(quotes);
  EXPECT_EQ(quotes, std::vector<std::string>{"named twice"});
  EXPECT_FALSE(fs::exists(p)) << "deleted, as one of its lines says";
  EXPECT_FALSE(fs::exists(b.link + "/00000001.hlo"));
}

TEST(FtnInbound, CountsWhatWaitsInTheFolder) {
  Board b;
  WriteFile(b.link + "/00000001.hlo", "^" + b.Packet("a.pkt", "a") + "\n#" + b.Packet("b.pkt", "b") + "\n~" +
                                          b.Packet("c.pkt", "c") + "\n^" + b.packets + "/gone.pkt\n");
  WriteFile(b.link + "/00000001.flo", "");
  WriteFile(b.link + "/00000002.hlo", "^" + b.Packet("d.pkt", "d") + "\n");
  WriteFile(b.link + "/laid.pkt", QuotePacket("laid"));
  WriteFile(b.link + "/laid.pkt.bad", "x");
  WriteFile(b.link + "/00000001.bsy", "4242\n");
  fs::create_directory(b.link + "/bad");
  WriteFile(b.link + "/bad/old.pkt", "x");
  InboundStatus s = InboundFolderStatus(b.link, kDoor);
  EXPECT_TRUE(s.ok) << s.error;
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(s.flowFiles, 2u);
  EXPECT_EQ(s.flowPackets, 2u);
  EXPECT_EQ(s.laidPackets, 1u);
  EXPECT_EQ(s.bad, 1u);
  EXPECT_EQ(s.otherFlowFiles, 1u);
  InboundStatus none = InboundFolderStatus(b.top / "none", kDoor);
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.error.find("none"), std::string::npos) << none.error;
}

TEST(FtnInbound, APacketInTheFolderItsFlowFileNamesIsOneWaiting) {
  // A tosser that keeps a link's packets in the link's own folder (SBBSecho with no archiver)
  // names them in a flow file there too: one packet waiting, taken once.
  Board b;
  const std::string p = b.link + "/3b000001.pkt";
  WriteFile(p, QuotePacket("kept beside its flow file"));
  WriteFile(b.link + "/00000001.hlo", "^" + p + "\n");
  InboundStatus s = InboundFolderStatus(b.link, kDoor);
  EXPECT_EQ(s.flowPackets, 1u);
  EXPECT_EQ(s.laidPackets, 0u) << "counted again as laid";
  std::vector<std::string> quotes;
  b.Scan(quotes);
  EXPECT_EQ(quotes, std::vector<std::string>{"kept beside its flow file"});
  EXPECT_TRUE(fs::is_empty(b.link));
}

}  // namespace
