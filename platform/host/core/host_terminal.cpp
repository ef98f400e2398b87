// The sysop's screen and keys: drawing the model's screen on the terminal, keys read from
// the terminal (or, headless, from standard input) and queued ahead of the BIOS buffer.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/console/console_host.h"
#include "platform/host/core/host_state.h"
#include "platform/host/posix_facts.h"
#include "platform/pc/machine.h"

namespace host::binding {

namespace {

constexpr size_t kStdinChunk = 256;
constexpr int kCtrlC = 3;

void QueueDecoded() {
  host::ConsoleNoteLocalKeys(state.decoded);
  for (uint16_t key : state.decoded) state.keyQueue.push_back(key);
  state.decoded.clear();
}

}  // namespace

void DrawScreen(bool force) {
  if (!state.screen.Active()) return;
  uint64_t generation = pc::ScreenGeneration();
  if (!force && generation == state.drawnGeneration) return;
  state.screen.Draw(pc::Screen(), pc::BiosCursorColumn(), pc::BiosCursorRow(), pc::BiosGetCursorShape(),
                    force);
  state.drawnGeneration = generation;
  state.lastDrawNanos = MonotonicNanos();
}

void ReadTerminalKeys() {
  int code = 0;
  bool functionKey = false;
  while (state.keyQueue.size() < kKeyQueueLimit) {
    if (!state.screen.ReadKey(code, functionKey)) {
      state.cursesKeys.Idle(state.decoded);
      break;
    }
    if (functionKey && code == KEY_RESIZE) {
      state.screen.NoteResize();
      DrawScreen(true);
      continue;
    }
    // The terminal is raw, so Ctrl-C arrives as a byte, not as SIGINT.
    if (!functionKey && code == kCtrlC && state.interruptKeyEnds) {
      OnSignal(SIGINT);
      continue;
    }
    state.cursesKeys.Feed(code, functionKey, state.decoded);
    QueueDecoded();
  }
  QueueDecoded();
}

// Reads one chunk from standard input when it has something; never blocks (poll first, so
// the descriptor's flags, shared with the parent, are left alone).
void ReadStdinKeys() {
  if (state.stdinEnded || !state.keyQueue.empty()) return;
  pollfd entry{STDIN_FILENO, POLLIN, 0};
  if (poll(&entry, 1, 0) <= 0) return;
  uint8_t chunk[kStdinChunk];
  ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
  if (n > 0) {
    state.byteKeys.Feed(chunk, static_cast<size_t>(n), state.decoded);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    state.stdinEnded = true;
    state.byteKeys.End(state.decoded);
  }
  QueueDecoded();
}

void PushQueuedKeys() {
  while (!state.keyQueue.empty() && pc::PushKeystroke(state.keyQueue.front())) state.keyQueue.pop_front();
  if (state.stdinEnded && state.keyQueue.empty()) pc::SetKeyboardEnded(true);
}

}  // namespace host::binding
