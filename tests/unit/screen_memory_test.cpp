// Copies of screen rectangles on the model's video memory, and the CGA snow guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "door_fixture.h"

namespace {

using doortest::DoorMachine;

// Records what reaches the CGA ports; retrace shows only after a few status reads, so the
// guard's wait is exercised.
class CgaRecorder : public pc::IoDevice {
 public:
  // Reads are logged with value 0. The status port shows bit 0x08, vertical retrace, from the
  // third read on; the count is not reset, so a recorder makes its user wait once.
  uint8_t Read(uint16_t port) override {
    log.push_back({false, port, 0});
    if (port != 0x3DA) return 0xFF;
    return ++statusReads >= 3 ? 0x08 : 0x00;
  }
  void Write(uint16_t port, uint8_t value) override { log.push_back({true, port, value}); }
  struct Access {
    bool write;
    uint16_t port;
    uint8_t value;
  };
  // Reads and writes share one list, so a test can check their order across both ports.
  std::vector<Access> log;
  int statusReads = 0;
};

// Fills video memory with a known pattern before each test, so a copied byte tells where it came
// from. Tests compare block copies with that memory directly, and those on the snow guard attach a
// CgaRecorder to see the port traffic. SnowCheck is global: it starts off here, and a test that
// turns it on turns it off again before its first check, since a failed ASSERT leaves the test at
// once.
class ScreenMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnowCheck = false;
    // Every cell different: character from its position, attribute from its row.
    uint8_t* screen = pc::Screen();
    for (int i = 0; i < 2000; ++i) {
      // Characters repeat every 251 cells, more than a row's 80, so two cells with the same
      // character differ in their row attribute.
      screen[i * 2] = static_cast<uint8_t>(i % 251);
      screen[i * 2 + 1] = static_cast<uint8_t>(i / 80 + 1);
    }
  }
  static uint8_t CharAt(int column, int row) { return pc::Screen()[ScreenCellOffset(column, row)]; }

  DoorMachine machine;
};

TEST_F(ScreenMemoryTest, CellOffsetCountsRowsOf160BytesFromOne) {
  EXPECT_EQ(ScreenCellOffset(1, 1), 0);
  // Row 5 has four rows of 160 bytes above it and column 79 has 78 cells of two bytes before it:
  // 640 + 156 = 796.
  EXPECT_EQ(ScreenCellOffset(79, 5), 4 * 160 + 78 * 2);
  EXPECT_EQ(ScreenCellOffset(80, 25), 3998);
}

TEST_F(ScreenMemoryTest, WholeScreenReadAndWrittenBackIsUnchanged) {
  std::array<uint8_t, 4000> before;
  std::copy(pc::Screen(), pc::Screen() + 4000, before.begin());
  std::array<uint8_t, 4000> image{};
  ReadScreenBlock(1, 1, 80, 25, image.data(), 4000);
  EXPECT_EQ(image, before);
  // The screen is wiped first; otherwise a write that did nothing would pass.
  std::fill(pc::Screen(), pc::Screen() + 4000, 0);
  WriteScreenBlock(1, 1, 80, 25, image.data(), 4000);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), pc::Screen()));
}

TEST_F(ScreenMemoryTest, PartialRowFillsOnlyItsCells) {
  std::array<uint8_t, 200> buffer;
  buffer.fill(0xEE);
  // 79 cells take 158 bytes, so 156 and 157 hold the last cell and 158 must keep the filler 0xEE.
  ReadScreenBlock(1, 5, 79, 5, buffer.data(), 158);
  EXPECT_EQ(buffer[156], CharAt(79, 5));
  EXPECT_EQ(buffer[157], 5);
  EXPECT_EQ(buffer[0], CharAt(1, 5));
  EXPECT_EQ(buffer[158], 0xEE);
}

TEST_F(ScreenMemoryTest, RowsAreCopiedTopRowFirstWithoutGaps) {
  std::array<uint8_t, 640> buffer{};
  ReadScreenBlock(1, 7, 80, 10, buffer.data(), 640);
  EXPECT_EQ(buffer[0], CharAt(1, 7));
  EXPECT_EQ(buffer[1], 7);
  EXPECT_EQ(buffer[160], CharAt(1, 8));
  // Four rows of 160 bytes end at index 639, the attribute of the last cell in row 10.
  EXPECT_EQ(buffer[639], 10);
}

TEST_F(ScreenMemoryTest, NarrowRectangleStepsOneScreenRowAtATime) {
  std::array<uint8_t, 6> buffer{};
  // One column over three rows packs into six bytes: the source advances 160 bytes per row, the
  // buffer two.
  ReadScreenBlock(10, 3, 10, 5, buffer.data(), 6);
  EXPECT_EQ(buffer[0], CharAt(10, 3));
  EXPECT_EQ(buffer[2], CharAt(10, 4));
  EXPECT_EQ(buffer[4], CharAt(10, 5));

  const uint8_t cells[6] = {'a', 0x1E, 'b', 0x1E, 'c', 0x1E};
  WriteScreenBlock(40, 23, 40, 25, cells, 6);
  EXPECT_EQ(CharAt(40, 23), 'a');
  EXPECT_EQ(CharAt(40, 25), 'c');
  EXPECT_EQ(doortest::DoorMachine::AttrAt(40, 24), 0x1E);
  // The neighbours on both sides keep their pattern, which shows that the write stayed one column
  // wide.
  EXPECT_EQ(CharAt(39, 24), static_cast<uint8_t>((23 * 80 + 38) % 251));
  EXPECT_EQ(CharAt(41, 24), static_cast<uint8_t>((23 * 80 + 40) % 251));
}

TEST_F(ScreenMemoryTest, CoordinatesAreScreenAbsoluteWhateverTheWindow) {
  // Rows 24 and 25 lie outside this window, so a window-relative copy would miss them.
  ConsoleWindow(1, 1, 80, 23);
  std::array<uint8_t, 320> status{};
  ReadScreenBlock(1, 24, 80, 25, status.data(), 320);
  EXPECT_EQ(status[0], CharAt(1, 24));
  EXPECT_EQ(status[1], 24);
  EXPECT_EQ(status[319], 25);
}

TEST_F(ScreenMemoryTest, ControlBytesAreStoredAsTheyAre) {
  // Written through the console, such bytes could act as controls; in video memory they are plain
  // character codes.
  const uint8_t cells[4] = {27, 0x07, 0, 0x07};
  WriteScreenBlock(1, 1, 2, 1, cells, 4);
  EXPECT_EQ(CharAt(1, 1), 27);
  EXPECT_EQ(CharAt(2, 1), 0);
}

TEST_F(ScreenMemoryTest, BadRectanglesAndShortBuffersAreRefusedWhole) {
  struct Case {
    const char* what;
    int16_t left, top, right, bottom;
    int bytes;
  };
  // Each rectangle breaks one rule, apart from the negative one. The row 26 case includes the
  // valid row 25, so clipping to the screen would fail it; a full screen needs 4000 bytes, so 3999
  // is refused.
  const Case cases[] = {
      {"reversed columns", 10, 1, 9, 1, 4000},
      {"reversed rows", 1, 5, 80, 4, 4000},
      {"column 0", 0, 1, 80, 1, 4000},
      {"row 0", 1, 0, 80, 1, 4000},
      {"column 81", 1, 1, 81, 1, 4000},
      {"row 26", 1, 25, 80, 26, 4000},
      {"negative", -5, -5, 1, 1, 4000},
      {"buffer one byte short", 1, 1, 80, 25, 3999},
      {"no buffer room", 1, 1, 1, 1, 0},
  };
  std::array<uint8_t, 4000> before;
  std::copy(pc::Screen(), pc::Screen() + 4000, before.begin());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Larger than any size passed in, so the filler check also covers bytes past the stated end.
    std::array<uint8_t, 4100> buffer;
    buffer.fill(0xEE);
    ReadScreenBlock(c.left, c.top, c.right, c.bottom, buffer.data(), c.bytes);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    // The source is all 0xEE, so a single copied cell would show up in the comparison.
    WriteScreenBlock(c.left, c.top, c.right, c.bottom, buffer.data(), c.bytes);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), pc::Screen()));
  }
}

TEST_F(ScreenMemoryTest, SegmentThatIsNotTheAdaptersCopiesNothing) {
  DoorState.VideoSegment = 0xB000;  // the model's adapter is a colour one
  std::array<uint8_t, 2> buffer = {0xEE, 0xEE};
  ReadScreenBlock(1, 1, 1, 1, buffer.data(), 2);
  EXPECT_EQ(buffer[0], 0xEE);
  const uint8_t cell[2] = {'Z', 0x70};
  WriteScreenBlock(1, 1, 1, 1, cell, 2);
  // The pattern puts character 0 in the first cell, so a Z there could come from nowhere but this
  // write.
  EXPECT_NE(CharAt(1, 1), 'Z');
}

TEST_F(ScreenMemoryTest, SnowCheckOffTouchesNoPort) {
  CgaRecorder cga;
  pc::AttachPorts(0x3D8, 1, &cga);
  pc::AttachPorts(0x3DA, 1, &cga);
  std::array<uint8_t, 4000> image{};
  ReadScreenBlock(1, 1, 80, 25, image.data(), 4000);
  WriteScreenBlock(1, 1, 80, 25, image.data(), 4000);
  EXPECT_TRUE(cga.log.empty());
}

TEST_F(ScreenMemoryTest, SnowCheckOnWaitsForRetraceBlanksOnceAndRestoresTheBiosMode) {
  CgaRecorder cga;
  pc::AttachPorts(0x3D8, 1, &cga);
  pc::AttachPorts(0x3DA, 1, &cga);
  pc::SetBiosModeControl(0x2D);
  SnowCheck = true;
  std::array<uint8_t, 4000> image{};
  ReadScreenBlock(1, 1, 80, 25, image.data(), 4000);
  SnowCheck = false;
  // The expected log is three status reads (0, 0, then 0x08), one write to blank and one to
  // restore. Blanking per row would add entries. ASSERT guards the indexing below.
  ASSERT_EQ(cga.log.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(cga.log[i].write);
    EXPECT_EQ(cga.log[i].port, 0x3DA);
  }
  EXPECT_TRUE(cga.log[3].write);
  EXPECT_EQ(cga.log[3].port, 0x3D8);
  // 0x2D without bit 0x08, the video enable bit, is 0x25; the last write puts the BIOS value back.
  EXPECT_EQ(cga.log[3].value, 0x25);
  EXPECT_TRUE(cga.log[4].write);
  EXPECT_EQ(cga.log[4].port, 0x3D8);
  EXPECT_EQ(cga.log[4].value, 0x2D);
}

TEST_F(ScreenMemoryTest, RefusedRectangleLeavesTheDisplayAlone) {
  CgaRecorder cga;
  pc::AttachPorts(0x3D8, 1, &cga);
  pc::AttachPorts(0x3DA, 1, &cga);
  SnowCheck = true;
  std::array<uint8_t, 2> buffer{};
  // Left 2 lies beyond right 1. The rectangle has to be checked before the guard starts, or the
  // display would be blanked for a copy that never happens.
  ReadScreenBlock(2, 1, 1, 1, buffer.data(), 2);
  SnowCheck = false;
  EXPECT_TRUE(cga.log.empty());
}

}  // namespace
