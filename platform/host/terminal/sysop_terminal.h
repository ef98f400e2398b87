// The sysop's terminal as the door uses it: the screen drawn from the model's cells no more
// often than the pacing allows, keys read from the terminal (or, headless, from standard
// input) and decoded, and the queue that holds them until the BIOS buffer has room.
//
// It knows nothing of the PC model: what it draws and where its keys go is asked of a
// SysopTerminal::Model, and the screen is a SysopScreen, so both can be fakes in a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/terminal/keymap.h"

namespace host {

// What the part needs of a screen; the real one is the curses TerminalScreen.
class SysopScreen {
 public:
  virtual ~SysopScreen() = default;
  virtual bool Start(bool monochromeAdapter) = 0;
  virtual void Stop() = 0;
  virtual void Resume() = 0;
  virtual bool Active() const = 0;
  virtual void Draw(const uint8_t* screen, int cursorColumn, int cursorRow, uint16_t cursorShape, bool force) = 0;
  virtual void Bell() = 0;
  // One key without waiting; false when none is there.
  virtual bool ReadKey(int& code, bool& functionKey) = 0;
  virtual void NoteResize() = 0;
};
std::unique_ptr<SysopScreen> MakeCursesScreen();

class SysopTerminal {
 public:
  // Keys read ahead of the BIOS buffer; more stay in the terminal or the pipe.
  static constexpr size_t kKeyQueueLimit = 64;
  // While the door is busy the screen is redrawn at most this often...
  static constexpr int64_t kBusyDrawNanos = 30'000'000;
  // ...and when it waits, at most this often (an echo must show at once).
  static constexpr int64_t kIdleDrawNanos = 10'000'000;

  // The model's side, and the binding's wishes about the keys.
  class Model {
   public:
    virtual ~Model() = default;
    virtual uint64_t ScreenGeneration() = 0;
    virtual const uint8_t* Screen() = 0;
    virtual int CursorColumn() = 0;
    virtual int CursorRow() = 0;
    virtual uint16_t CursorShape() = 0;
    // False when the BIOS buffer is full: the key stays queued.
    virtual bool PushKeystroke(uint16_t key) = 0;
    // Standard input ended and every key it gave has gone to the model.
    virtual void KeyboardEnded() = 0;
    virtual int64_t Now() = 0;  // monotonic nanoseconds
    // Keys decoded on the door's own terminal or standard input, before they are queued.
    virtual void NoteLocalKeys(const std::vector<uint16_t>& keys) = 0;
    // Ctrl-C typed on the raw terminal where it ends the program.
    virtual void Interrupt() = 0;
  };

  SysopTerminal(Model& model, std::unique_ptr<SysopScreen> screen, int stdinFd);

  // Ctrl-C from the terminal is an interrupt, not byte 3.
  void SetInterruptKeyEnds(bool ends) { interruptKeyEnds_ = ends; }
  // Takes the terminal; without a screen the sysop's keys come from standard input, unless
  // that is the caller's.
  void Start(bool screenWanted, bool monochrome, bool stdinIsCallers);
  // The terminal is the caller's after all (a BBS started the door): the screen goes, and
  // keys read from it were not the sysop's.
  void GiveToCaller();

  SysopScreen& Screen() { return *screen_; }
  bool ScreenActive() const { return screen_->Active(); }
  // Keys come from a piped standard input that has not ended.
  bool StdinTyping() const { return stdinKeys_ && !stdinEnded_; }
  bool StdinKeys() const { return stdinKeys_; }
  // Whether the host's wait should watch standard input: the terminal always, a piped one
  // only while its keys are wanted.
  bool WaitsOnStdin() const;
  std::deque<uint16_t>& Queue() { return queue_; }

  // Reads what the terminal or standard input has (never blocks) into the queue.
  void ReadKeys();
  // Hands queued keys to the model while it takes them.
  void PushQueuedKeys();

  // Draws the model's screen if it changed (or always, when forced).
  void Draw(bool force);
  // From the busy door's pump: draws a change once kBusyDrawNanos have passed since the last.
  void DrawWhenBusy();
  // Before a wait from start until deadline: draws a change now when kIdleDrawNanos have
  // passed, or gives the earlier deadline by which it falls due.
  int64_t DrawBeforeWait(int64_t start, int64_t deadline);

  // QUORV_SCREEN_DUMP: where WriteDump puts the screen as text ("": nowhere).
  void SetDumpPath(std::string path) { dumpPath_ = std::move(path); }
  const std::string& DumpPath() const { return dumpPath_; }
  // Writes the model's screen to the dump path; the errno of a failure, 0 when written or
  // there is no path.
  int WriteDump();

 private:
  void ReadTerminalKeys();
  void ReadStdinKeys();
  void QueueDecoded();

  Model& model_;
  std::unique_ptr<SysopScreen> screen_;
  int stdinFd_;
  bool interruptKeyEnds_ = false;
  bool stdinKeys_ = false;
  bool stdinEnded_ = false;
  CursesKeyDecoder cursesKeys_;
  ByteKeyDecoder byteKeys_;
  std::deque<uint16_t> queue_;
  std::vector<uint16_t> decoded_;
  uint64_t drawnGeneration_ = 0;
  int64_t lastDrawNanos_ = 0;
  std::string dumpPath_;
};

}  // namespace host
