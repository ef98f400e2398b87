#include "platform/host/terminal/sysop_terminal.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/host/terminal/terminal_screen.h"

namespace host {

namespace {

constexpr size_t kStdinChunk = 256;
constexpr int kCtrlC = 3;

class CursesScreen final : public SysopScreen {
 public:
  bool Start(bool monochromeAdapter) override { return screen_.Start(monochromeAdapter); }
  void Stop() override { screen_.Stop(); }
  void Resume() override { screen_.Resume(); }
  bool Active() const override { return screen_.Active(); }
  void Draw(const uint8_t* screen, int cursorColumn, int cursorRow, uint16_t cursorShape, bool force) override {
    screen_.Draw(screen, cursorColumn, cursorRow, cursorShape, force);
  }
  void Bell() override { screen_.Bell(); }
  bool ReadKey(int& code, bool& functionKey) override { return screen_.ReadKey(code, functionKey); }
  void NoteResize() override { screen_.NoteResize(); }

 private:
  TerminalScreen screen_;
};

}  // namespace

std::unique_ptr<SysopScreen> MakeCursesScreen() { return std::make_unique<CursesScreen>(); }

SysopTerminal::SysopTerminal(Model& model, std::unique_ptr<SysopScreen> screen, int stdinFd)
    : model_(model), screen_(std::move(screen)), stdinFd_(stdinFd) {}

void SysopTerminal::Start(bool screenWanted, bool monochrome, bool stdinIsCallers) {
  if (screenWanted && !stdinIsCallers) screen_->Start(monochrome);
  stdinKeys_ = !screen_->Active() && !stdinIsCallers;
}

void SysopTerminal::GiveToCaller() {
  if (screen_->Active()) screen_->Stop();
  stdinKeys_ = false;
  queue_.clear();
}

bool SysopTerminal::WaitsOnStdin() const {
  return screen_->Active() || (stdinKeys_ && !stdinEnded_ && queue_.empty());
}

void SysopTerminal::QueueDecoded() {
  model_.NoteLocalKeys(decoded_);
  for (uint16_t key : decoded_) queue_.push_back(key);
  decoded_.clear();
}

void SysopTerminal::ReadKeys() {
  if (screen_->Active()) ReadTerminalKeys();
  else if (stdinKeys_) ReadStdinKeys();
}

void SysopTerminal::ReadTerminalKeys() {
  int code = 0;
  bool functionKey = false;
  while (queue_.size() < kKeyQueueLimit) {
    if (!screen_->ReadKey(code, functionKey)) {
      cursesKeys_.Idle(decoded_);
      break;
    }
    if (functionKey && code == KEY_RESIZE) {
      screen_->NoteResize();
      Draw(true);
      continue;
    }
    // The terminal is raw, so Ctrl-C arrives as a byte, not as SIGINT.
    if (!functionKey && code == kCtrlC && interruptKeyEnds_) {
      model_.Interrupt();
      continue;
    }
    cursesKeys_.Feed(code, functionKey, decoded_);
    QueueDecoded();
  }
  QueueDecoded();
}

// Reads one chunk from standard input when it has something; never blocks (poll first, so
// the descriptor's flags, shared with the parent, are left alone).
void SysopTerminal::ReadStdinKeys() {
  if (stdinEnded_ || !queue_.empty()) return;
  pollfd entry{stdinFd_, POLLIN, 0};
  if (poll(&entry, 1, 0) <= 0) return;
  uint8_t chunk[kStdinChunk];
  ssize_t n = read(stdinFd_, chunk, sizeof chunk);
  if (n > 0) {
    byteKeys_.Feed(chunk, static_cast<size_t>(n), decoded_);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    stdinEnded_ = true;
    byteKeys_.End(decoded_);
  }
  QueueDecoded();
}

void SysopTerminal::PushQueuedKeys() {
  while (!queue_.empty() && model_.PushKeystroke(queue_.front())) queue_.pop_front();
  if (stdinEnded_ && queue_.empty()) model_.KeyboardEnded();
}

void SysopTerminal::Draw(bool force) {
  if (!screen_->Active()) return;
  uint64_t generation = model_.ScreenGeneration();
  if (!force && generation == drawnGeneration_) return;
  screen_->Draw(model_.Screen(), model_.CursorColumn(), model_.CursorRow(), model_.CursorShape(), force);
  drawnGeneration_ = generation;
  lastDrawNanos_ = model_.Now();
}

void SysopTerminal::DrawWhenBusy() {
  if (screen_->Active() && model_.ScreenGeneration() != drawnGeneration_ &&
      model_.Now() - lastDrawNanos_ >= kBusyDrawNanos) {
    Draw(false);
  }
}

int64_t SysopTerminal::DrawBeforeWait(int64_t start, int64_t deadline) {
  if (!screen_->Active() || model_.ScreenGeneration() == drawnGeneration_) return deadline;
  int64_t sinceDraw = start - lastDrawNanos_;
  if (sinceDraw >= kIdleDrawNanos) Draw(false);
  else if (kIdleDrawNanos - sinceDraw < deadline - start) return start + kIdleDrawNanos - sinceDraw;
  return deadline;
}

// Written beside the dump and renamed over it, so a reader never sees half a screen. The
// temporary file gets a name of its own that nobody can plant a link under beforehand (the
// dump's folder may be shared with other users).
int SysopTerminal::WriteDump() {
  if (dumpPath_.empty()) return 0;
  std::string text = ScreenDumpText(model_.Screen());
  std::string partial = dumpPath_ + ".XXXXXX";
  int fd = ::mkstemp(partial.data());
  bool ok = fd >= 0;
  int error = ok ? 0 : errno;
  if (ok) {
    // The permissions a plain create would give, not mkstemp's private ones.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (ok && std::rename(partial.c_str(), dumpPath_.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok && fd >= 0) ::unlink(partial.c_str());
  return ok ? 0 : error;
}

}  // namespace host
