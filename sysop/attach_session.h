// One attachment of this console to a door: the door's screen drawn through the terminal
// screen with the door's own renderer, the sysop's keys sent through the door's key map, the
// node's wall over the view on Alt-W, and the sysop's shell run here when the door drops to
// DOS at the sysop's Alt-D. Ctrl-] detaches and leaves the door running.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/console/console_client.h"
#include "platform/host/console/console_protocol.h"
#include "platform/host/terminal/keymap.h"
#include "platform/host/terminal/terminal_screen.h"
#include "sysop/wall_overlay.h"

class AttachSession {
 public:
  // fd: connected to the door, its peer checked and this console's hello sent; the session
  // closes it.
  explicit AttachSession(int fd);
  ~AttachSession();
  AttachSession(const AttachSession&) = delete;
  AttachSession& operator=(const AttachSession&) = delete;

  // Until the sysop detaches or the door goes; then says why and gives the exit code
  // (kExitNoConsole when the door refused this console or put it out).
  int Run();

 private:
  int WaitMillis() const;
  void OnDoorBytes();
  void OnMessage(const host::console::Message& message);
  void OnShellStart();
  void OnKeys();
  void ReadKeys(std::vector<uint16_t>& decoded);
  void SendKeys(const std::vector<uint16_t>& keys);
  void OpenWall();
  void Draw(bool force);
  bool HintShown() const;
  void End(const std::string& why, bool failed);

  int fd_;
  host::TerminalScreen screen_;
  bool started_ = false;
  bool watcher_ = false;
  bool running_ = true;
  std::string ended_;      // why the attachment ended, said after the terminal is given back
  bool failed_ = false;    // the door refused this console or put it out
  bool doorSpoke_ = false; // the door's hello came
  host::console::ShellGate gate_;
  host::console::Screen last_;
  bool haveScreen_ = false;
  bool screenChanged_ = false;  // a screen came in the bytes being read
  host::console::Decoder decoder_;
  host::CursesKeyDecoder keys_;
  // The door says where its wall is once, after the hello; the overlay edits it as the
  // sysop, and the door never hears of it.
  std::string wallPath_;
  wall_overlay::Overlay wall_;
  int64_t hintUntil_ = 0;  // set when the screen starts
};

// The sysop's shell, in this terminal, while the door waits.
void RunSysopShell();
