// The sysop's screen and keys on the model: the terminal part asks the model through this.
#include "platform/host/binding/terminal.h"

#include <signal.h>
#include <unistd.h>

#include "base/posix_facts.h"
#include "platform/host/binding/signals.h"
#include "platform/host/console/console_host.h"
#include "platform/pc/machine.h"

namespace host::binding {

namespace {

class PcModel final : public host::SysopTerminal::Model {
 public:
  uint64_t ScreenGeneration() override { return pc::ScreenGeneration(); }
  const uint8_t* Screen() override { return pc::Screen(); }
  int CursorColumn() override { return pc::BiosCursorColumn(); }
  int CursorRow() override { return pc::BiosCursorRow(); }
  uint16_t CursorShape() override { return pc::BiosGetCursorShape(); }
  bool PushKeystroke(uint16_t key) override { return pc::PushKeystroke(key); }
  void KeyboardEnded() override { pc::SetKeyboardEnded(true); }
  int64_t Now() override { return MonotonicNanos(); }
  void NoteLocalKeys(const std::vector<uint16_t>& keys) override { host::ConsoleNoteLocalKeys(keys); }
  void Interrupt() override { OnSignal(SIGINT); }
};

// Made at the first use, out of the way of the calls that follow on every key.
[[gnu::cold, gnu::noinline]] host::SysopTerminal& MakeTerminal() {
  static PcModel model;
  static host::SysopTerminal terminal(model, host::MakeCursesScreen(), STDIN_FILENO);
  return terminal;
}

host::SysopTerminal* made = nullptr;

}  // namespace

host::SysopTerminal& Terminal() {
  if (!made) made = &MakeTerminal();
  return *made;
}

}  // namespace host::binding
