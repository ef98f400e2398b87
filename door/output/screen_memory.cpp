// Direct copies of screen rectangles out of and into text video memory, for the DOS shell's
// and chat's saved screens. One retrace wait and one blanking of a CGA cover a whole copy.
#include "door/door.h"
#include "door/output/output.h"
#include "platform/console.h"
#include "platform/pc/machine.h"

namespace {

constexpr int kColumns = pc::kScreenColumns;
constexpr int kRows = pc::kScreenRows;
constexpr int kRowBytes = kColumns * 2;

// 80-column text, colour burst off, blink on, video signal off.
constexpr uint8_t kCgaModeVideoOff = 0x25;

// The rectangle lies on the screen, is not empty or reversed, and fits the buffer. Anything
// else is refused whole, so no copy ever strays outside the screen or the buffer.
bool BlockFits(int left, int top, int right, int bottom, const void* buffer, int bufferBytes) {
  if (buffer == nullptr) return false;
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows) return false;
  if (left > right || top > bottom) return false;
  return 2 * (right - left + 1) * (bottom - top + 1) <= bufferBytes;
}

}  // namespace

uint16_t ScreenCellOffset(int16_t column, int16_t row) {
  return static_cast<uint16_t>((row - 1) * kRowBytes + (column - 1) * 2);
}

void SnowGuardBegin() {
  if (!SnowCheck) return;
  while ((pc::PortIn(pc::kCgaStatusPort) & pc::kCgaStatusVerticalRetrace) == 0) {
  }
  pc::PortOut(pc::kCgaModeControlPort, kCgaModeVideoOff);
}

void SnowGuardEnd() {
  if (!SnowCheck) return;
  pc::PortOut(pc::kCgaModeControlPort, pc::BiosModeControl());
}

void ReadScreenBlock(int16_t left, int16_t top, int16_t right, int16_t bottom, uint8_t* buffer,
                     int bufferBytes) {
  if (!BlockFits(left, top, right, bottom, buffer, bufferBytes)) return;
  const uint8_t* video = pc::VideoMemory(DoorState.VideoSegment);
  if (video == nullptr) return;
  int rowBytes = (right - left + 1) * 2;
  const uint8_t* source = video + ScreenCellOffset(left, top);
  SnowGuardBegin();
  for (int r = top; r <= bottom; ++r) {
    for (int i = 0; i < rowBytes; ++i) *buffer++ = source[i];
    source += kRowBytes;
  }
  SnowGuardEnd();
}

void WriteScreenBlock(int16_t left, int16_t top, int16_t right, int16_t bottom,
                      const uint8_t* buffer, int bufferBytes) {
  if (!BlockFits(left, top, right, bottom, buffer, bufferBytes)) return;
  uint8_t* video = pc::VideoMemory(DoorState.VideoSegment);
  if (video == nullptr) return;
  int rowBytes = (right - left + 1) * 2;
  uint8_t* destination = video + ScreenCellOffset(left, top);
  SnowGuardBegin();
  for (int r = top; r <= bottom; ++r) {
    for (int i = 0; i < rowBytes; ++i) destination[i] = *buffer++;
    destination += kRowBytes;
  }
  SnowGuardEnd();
  pc::NoteScreenChanged();
}
