// The attach session: a poll over the door's socket and the terminal, each ready side handed
// to its handler, and one Draw that composes the door's cells, the console's additions and
// the wall overlay for the terminal screen.
#include "sysop/attach_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/exit_codes.h"
#include "base/posix_facts.h"
#include "platform/dos.h"
#include "platform/host/console/console_server.h"
#include "platform/pc/text_screen.h"
#include "sysop/wall_edit.h"
#include "sysop/wall_log.h"

namespace console = host::console;

namespace {

constexpr int kDetachKey = 0x1D;  // Ctrl-]
constexpr size_t kReadChunk = 8192;

// On a terminal of the door's own 25 rows none is left for this console's own line, so the
// way out is shown over the door's status line for the first seconds of an attachment.
constexpr int64_t kDetachHintNanos = 6'000'000'000;
constexpr const char* kControllerText = "Ctrl-] detaches; the door keeps running.";
constexpr const char* kWatcherText = "Watching (another console controls this door). Ctrl-] detaches.";

void DrawDetachHint(uint8_t* cells, bool watcher) {
  constexpr uint8_t kHintAttr = 0x70;  // black on grey, as the status line
  const std::string text = std::string(" ") + (watcher ? kWatcherText : kControllerText);
  uint8_t* row = cells + (wall_overlay::kRows - 1) * wall_overlay::kColumns * 2;
  for (int column = 0; column < wall_overlay::kColumns; ++column) {
    row[column * 2] = column < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[column]) : ' ';
    row[column * 2 + 1] = kHintAttr;
  }
}

}  // namespace

void RunSysopShell() {
  const char* comspec = std::getenv("COMSPEC");
  const std::string shell = comspec && *comspec ? comspec : HostDefaultShell();
  std::fputs("The door waits. Type EXIT to return to the door.\n", stdout);
  std::fflush(stdout);
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
}

AttachSession::AttachSession(int fd) : fd_(fd), wall_({}) {}

AttachSession::~AttachSession() {
  if (fd_ >= 0) close(fd_);
}

int AttachSession::Run() {
  while (running_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {started_ ? STDIN_FILENO : -1, POLLIN, 0}};
    int ready = poll(fds, 2, WaitMillis());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      Draw(true);  // the hint's time is over: the door's own status line again
      continue;
    }
    if (fds[0].revents) OnDoorBytes();
    if (!running_ || !started_ || !fds[1].revents) continue;
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    OnKeys();
  }
  std::string bye;
  console::EncodeBye(bye, "");
  console::SendAll(fd_, bye);
  close(fd_);
  fd_ = -1;
  screen_.Stop();
  if (!ended_.empty()) std::fprintf(failed_ ? stderr : stdout, "quorvsysop: %s\n", ended_.c_str());
  return failed_ ? kExitNoConsole : kExitOk;
}

// While the hint is up, wake when it is due to go; else only for the door or a key.
int AttachSession::WaitMillis() const {
  if (!started_ || !HintShown()) return -1;
  return static_cast<int>((hintUntil_ - MonotonicNanos()) / 1'000'000) + 1;
}

bool AttachSession::HintShown() const {
  return screen_.Rows() <= pc::kScreenRows && MonotonicNanos() < hintUntil_;
}

void AttachSession::End(const std::string& why, bool failed) {
  ended_ = why;
  failed_ = failed;
  running_ = false;
}

void AttachSession::OnDoorBytes() {
  uint8_t chunk[kReadChunk];
  ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // A door that closes before its hello took no console now.
    End(doorSpoke_ ? "the door has ended" : host::ConsoleServer::kBusyText, !doorSpoke_);
    return;
  }
  decoder_.Feed(chunk, static_cast<size_t>(n));
  screenChanged_ = false;
  console::Message message;
  console::DecodeResult result;
  while ((result = decoder_.Next(message)) == console::DecodeResult::kMessage) OnMessage(message);
  if (result != console::DecodeResult::kNeedMore) {
    End(result == console::DecodeResult::kBadVersion ? "the door speaks another console protocol version"
                                                     : "the door sent something this console does not understand",
        true);
    return;
  }
  if (screenChanged_) Draw(false);
}

void AttachSession::OnMessage(const console::Message& message) {
  switch (message.type) {
    case console::Type::kHello:
      doorSpoke_ = true;
      break;
    case console::Type::kScreen:
      last_ = message.screen;
      haveScreen_ = true;
      screenChanged_ = true;
      break;
    case console::Type::kWatcher:
      watcher_ = true;
      break;
    case console::Type::kWall:
      wallPath_ = message.text;
      break;
    case console::Type::kShellStart:
      OnShellStart();
      break;
    case console::Type::kBye:
      End(message.text.empty() ? "the door said goodbye" : console::ShownText(message.text), !message.text.empty());
      break;
    default:
      break;
  }
}

// Only the sysop's own Alt-D here starts a shell; a door asking unbidden is told at once
// that it is over.
void AttachSession::OnShellStart() {
  bool asked = gate_.Allow(MonotonicNanos());
  if (asked) {
    screen_.Stop();
    RunSysopShell();
  }
  std::string end;
  console::EncodeEmpty(end, console::Type::kShellEnd);
  console::SendAll(fd_, end);
  if (asked) {
    screen_.Resume();
    Draw(true);
  }
}

void AttachSession::OnKeys() {
  std::vector<uint16_t> decoded;
  ReadKeys(decoded);
  // The wall's keys are this console's own: Alt-W opens it, and while it is open every key
  // is its, so the door hears none of them.
  std::vector<uint16_t> forDoor;
  bool overlayChanged = false;
  for (uint16_t key : decoded) {
    if (wall_.IsOpen()) {
      wall_.Key(key);
      overlayChanged = true;
    } else if (key == host::kKeyAltW) {
      OpenWall();
      overlayChanged = true;
    } else {
      forDoor.push_back(key);
    }
  }
  if (overlayChanged) Draw(false);
  SendKeys(forDoor);
}

// The keys the terminal has now, decoded; a resize redraws, Ctrl-] ends the attachment.
void AttachSession::ReadKeys(std::vector<uint16_t>& decoded) {
  int code = 0;
  bool functionKey = false;
  for (;;) {
    if (!screen_.ReadKey(code, functionKey)) {
      keys_.Idle(decoded);
      return;
    }
    if (host::TerminalScreen::IsResize(code, functionKey)) {
      screen_.NoteResize();
      Draw(true);
      continue;
    }
    if (!functionKey && code == kDetachKey) {
      End("detached; the door keeps running", false);
      return;
    }
    keys_.Feed(code, functionKey, decoded);
  }
}

// A watcher's keys are not the door's.
void AttachSession::SendKeys(const std::vector<uint16_t>& keys) {
  if (watcher_) return;
  for (size_t at = 0; at < keys.size(); at += console::kMaxKeys) {
    std::string frame;
    console::EncodeKeys(frame, keys.data() + at, std::min(console::kMaxKeys, keys.size() - at));
    console::SendAll(fd_, frame);
  }
  gate_.NoteSent(keys, MonotonicNanos());
}

void AttachSession::OpenWall() {
  wall_ = wall_overlay::Overlay(wall_overlay::RealWall(wallPath_, wall_edit::CurrentUser(), LogWallChange));
  wall_.Open();
}

void AttachSession::Draw(bool force) {
  if (!haveScreen_) return;
  if (!started_) {
    started_ = screen_.Start(last_.monochrome);
    if (!started_) return;
    hintUntil_ = MonotonicNanos() + kDetachHintNanos;
    force = true;
  }
  std::array<uint8_t, console::kScreenBytes> cells = last_.cells;
  if (last_.keyLegend) wall_overlay::DrawLegendKey(cells.data());
  if (HintShown()) DrawDetachHint(cells.data(), watcher_);
  wall_.Draw(cells.data());
  constexpr uint16_t kCursorOff = 0x2000;
  screen_.Draw(cells.data(), last_.cursorColumn, last_.cursorRow, wall_.IsOpen() ? kCursorOff : last_.cursorShape,
               force);
  // A taller terminal has room under the door's screen for what this console is.
  screen_.DrawBelowScreen(watcher_ ? kWatcherText : kControllerText);
}
