// Packets as files in real folders, the files a flow file names, and the busy lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ftn/bso.h"
#include "ftn/named_file.h"
#include "ftn/packet_file.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace ftn;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
namespace fs = std::filesystem;

std::string SamplePacket(const std::string& subject = "s") {
  PackedMessage m;
  m.subject = subject;
  m.text = "AREA:FSX_DAT\rhi\r";
  return EncodePacket(PacketHeader{}, {m});
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

TEST(FtnPacketFile, WritesAWholePacketUnderAnEightHexName) {
  TempFolder folder("ftn-write");
  const std::string bytes = SamplePacket();
  PacketWrite w = WritePacketFile(folder.Path(), bytes);
  ASSERT_TRUE(w.ok) << w.error;
  const std::string name = fs::path(w.path).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}\\.pkt"))) << name;
  EXPECT_EQ(fs::path(w.path).parent_path(), fs::path(folder.Path()));
  EXPECT_EQ(ReadFile(w.path), bytes);
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{name}) << "no temporary file left";
  struct stat st {};
  ASSERT_EQ(::stat(w.path.c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST(FtnPacketFile, NeverReplacesAPacketAlreadyThere) {
  // Written faster than the clock's hundredths move on, so the names meet.
  TempFolder folder("ftn-unique");
  std::set<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    PacketWrite w = WritePacketFile(folder.Path(), SamplePacket(std::to_string(i)));
    ASSERT_TRUE(w.ok) << w.error;
    paths.insert(w.path);
  }
  EXPECT_EQ(paths.size(), 40u);
  std::set<std::string> subjects;
  for (const std::string& path : paths) {
    PacketFileResult r = ReadPacketFile(path, "");
    ASSERT_EQ(r.packet.error, PacketError::kNone) << path;
    subjects.insert(r.packet.packet.messages.at(0).subject);
  }
  EXPECT_EQ(subjects.size(), 40u) << "a packet was written over another";
  EXPECT_EQ(Names(folder.Path()).size(), 40u);
}

TEST(FtnPacketFile, SaysWhyAPacketCannotBeWritten) {
  PacketWrite w = WritePacketFile("/nonexistent/quorv-ftn", SamplePacket());
  EXPECT_FALSE(w.ok);
  EXPECT_NE(w.error.find("/nonexistent/quorv-ftn"), std::string::npos) << w.error;
}

TEST(FtnPacketFile, KnowsAPacketByItsName) {
  struct Case {
    const char* name;
    bool packet;
  } cases[] = {
      {"3b442e00.pkt", true}, {"3B442E00.PKT", true}, {"a.Pkt", true},     {".pkt", false},
      {"x.pkt.bad", false},   {"x.pkt.orphan", false}, {"x.pk", false},    {"xpkt", false},
      {"dir/x.pkt", false},   {".quorv-1-0.tmp", false}, {"00000001.hlo", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPacketName(c.name), c.packet) << c.name;
}

TEST(FtnPacketFile, RefusesNamedFilesThatAreNoPlainPacketOfTheFolder) {
  TempFolder folder("ftn-named");
  const std::string good = folder / "good.pkt";
  WriteFile(good, SamplePacket());
  ASSERT_EQ(::symlink(good.c_str(), (folder / "link.pkt").c_str()), 0);
  ASSERT_EQ(::mkdir((folder / "dir.pkt").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((folder / "fifo.pkt").c_str(), 0644), 0);  // an open that waited would hang here
  WriteFile(folder / "good.pkt.bad", SamplePacket());
  struct Case {
    const char* name;
    NamedFileError error;
  } cases[] = {
      {"good.pkt", NamedFileError::kNone},          {"link.pkt", NamedFileError::kSymlink},
      {"dir.pkt", NamedFileError::kNotRegular},     {"fifo.pkt", NamedFileError::kNotRegular},
      {"gone.pkt", NamedFileError::kMissing},       {"good.pkt.bad", NamedFileError::kNotPacketName},
  };
  for (const Case& c : cases) {
    PacketFileResult r = ReadPacketFile(folder / c.name, "");
    EXPECT_EQ(r.fileError, c.error) << c.name << ": " << NamedFileErrorText(r.fileError);
  }
  EXPECT_EQ(ReadPacketFile(good, "").packet.packet.messages.size(), 1u);
}

TEST(FtnPacketFile, TakesOnlyFilesOfTheFoldersOwnerOrRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root";
  TempFolder folder("ftn-owner");
  ASSERT_EQ(::chown(folder.Path().c_str(), 4444, 4545), 0);
  struct Case {
    const char* name;
    uid_t owner;
    NamedFileError error;
  } cases[] = {
      {"folders.pkt", 4444, NamedFileError::kNone},
      {"roots.pkt", 0, NamedFileError::kNone},
      {"anothers.pkt", 4242, NamedFileError::kForeignOwner},
  };
  for (const Case& c : cases) {
    WriteFile(folder / c.name, SamplePacket());
    ASSERT_EQ(::chown((folder / c.name).c_str(), c.owner, 4545), 0);
    NamedFileError error = NamedFileError::kUnreadable;
    int fd = OpenNamedFile(folder / c.name, error);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(fd >= 0, c.error == NamedFileError::kNone) << c.name;
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(ReadPacketFile(folder / c.name, "").fileError, c.error) << c.name;
  }
}

TEST(FtnPacketFile, RefusesAPacketOverTheBoundFromItsFile) {
  TempFolder folder("ftn-bound");
  const std::string bytes = SamplePacket();
  WriteFile(folder / "p.pkt", bytes);
  EXPECT_EQ(ReadPacketFile(folder / "p.pkt", "", {bytes.size() - 1, 1024}).packet.error, PacketError::kTooLarge);
  EXPECT_EQ(ReadPacketFile(folder / "p.pkt", "", {bytes.size(), 1024}).packet.error, PacketError::kNone);
  WriteFile(folder / "cut.pkt", bytes.substr(0, bytes.size() - 1));
  EXPECT_EQ(ReadPacketFile(folder / "cut.pkt", "").packet.error, PacketError::kTruncated);
}

TEST(FtnFlowFile, ReadsEachLinesAction) {
  const std::string text =
      "^/var/spool/ftn/packets/3b322500.pkt\r\n"
      "#/out/0000ffff.mo0\n"
      "-/out/deleted.too\n"
      "~/out/done.pkt\n"
      "!/out/never.pkt\n"
      "@/out/kept.tic\n"
      "/out/plain.zip\n"
      "\r\n"
      "\n"
      "^/last/without/end";
  std::vector<FlowLine> lines = ParseFlowFile(text);
  struct Expected {
    FlowAction action;
    const char* path;
  } expected[] = {
      {FlowAction::kSendDelete, "/var/spool/ftn/packets/3b322500.pkt"},
      {FlowAction::kSendTruncate, "/out/0000ffff.mo0"},
      {FlowAction::kSendDelete, "/out/deleted.too"},
      {FlowAction::kSkip, "/out/done.pkt"},
      {FlowAction::kSkip, "/out/never.pkt"},
      {FlowAction::kSend, "/out/kept.tic"},
      {FlowAction::kSend, "/out/plain.zip"},
      {FlowAction::kSendDelete, "/last/without/end"},
  };
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].action, expected[i].action) << "line " << i + 1;
    EXPECT_EQ(lines[i].path, expected[i].path) << "line " << i + 1;
  }
  EXPECT_TRUE(ParseFlowFile("").empty());
}

TEST(FtnBusyLock, IsTakenOnceAndGivenBack) {
  TempFolder folder("ftn-bsy");
  const std::string path = folder / "03e70002.bsy";
  BusyLock first, second;
  ASSERT_EQ(first.Take(path), BusyLock::Result::kTaken) << first.Error();
  EXPECT_EQ(ReadFile(path), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(second.Take(path), BusyLock::Result::kHeld);
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(fs::exists(path)) << "a lock found held is not removed";
  first.Release();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(second.Take(path), BusyLock::Result::kTaken);
  {
    BusyLock scoped;
    EXPECT_EQ(scoped.Take(folder / "other.bsy"), BusyLock::Result::kTaken);
  }
  EXPECT_FALSE(fs::exists(folder / "other.bsy")) << "given back at the end of its scope";
}

TEST(FtnBusyLock, RespectsAnotherProgramsLockAndLinks) {
  TempFolder folder("ftn-bsy-other");
  const std::string path = folder / "00000001.bsy";
  WriteFile(path, "4242\n");  // another mailer's, however old
  BusyLock lock;
  EXPECT_EQ(lock.Take(path), BusyLock::Result::kHeld);
  EXPECT_EQ(ReadFile(path), "4242\n");
  // A link planted where the lock goes is not followed to make a file elsewhere.
  ASSERT_EQ(::symlink((folder / "elsewhere").c_str(), (folder / "link.bsy").c_str()), 0);
  EXPECT_EQ(lock.Take(folder / "link.bsy"), BusyLock::Result::kHeld);
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
  // A lock replaced by another program's after it was taken is not removed.
  ASSERT_EQ(lock.Take(folder / "mine.bsy"), BusyLock::Result::kTaken);
  ASSERT_EQ(::unlink((folder / "mine.bsy").c_str()), 0);
  WriteFile(folder / "mine.bsy", "4242\n");
  lock.Release();
  EXPECT_EQ(ReadFile(folder / "mine.bsy"), "4242\n");
  // No folder: the reason is given.
  EXPECT_EQ(lock.Take((folder / "missing") + "/x.bsy"), BusyLock::Result::kFailed);
  EXPECT_NE(lock.Error().find("missing"), std::string::npos) << lock.Error();
}

}  // namespace
