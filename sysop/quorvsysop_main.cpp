// quorvsysop: the sysop's console for running doors. Lists the doors serving a console in
// the run folder, or attaches to one: shows its screen with the door's own renderer, sends
// the sysop's keys through the door's own key mapping, and runs the sysop's shell when the
// door drops to DOS. Ctrl-] detaches and leaves the door running.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/program_options.h"
#include "platform/host/console/console_protocol.h"
#include "platform/host/console/console_server.h"
#include "platform/host/cp437.h"
#include "platform/host/terminal/keymap.h"
#include "platform/host/terminal/terminal_screen.h"

namespace {

namespace console = host::console;

constexpr int kDetachKey = 0x1D;  // Ctrl-]
constexpr int kQueryMillis = 1000;

constexpr ProgramHelp kHelp{
    "quorvsysop", "[N | PATH]",
    "The sysop's console for running Quorv Board doors.\n"
    "  (no argument)  list the running doors (node, caller, time left, line);\n"
    "                 attach when exactly one is running\n"
    "  N              attach to the door of node N\n"
    "  PATH           attach to the door's console socket at PATH\n"
    "\n"
    "Attached, the door's screen and status line are shown and the keys act as at the door's\n"
    "own keyboard (F6, F7, F9, F10, Home, Alt-D). Ctrl-] detaches and leaves the door running.\n"
    "The first console attached controls the door; a further one only watches.\n"
    "Alt-D runs COMSPEC (else SHELL, else /bin/sh) here; leaving it returns to the door.\n"
    "\n"
    "Doors are found in $QUORV_RUN_DIR, else $XDG_RUNTIME_DIR/quorv, else /tmp/quorv-<uid>.\n"};

int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string Utf8(const std::string& cp437) {
  std::string out;
  for (unsigned char byte : cp437) host::AppendUtf8(out, host::Cp437ToUnicode(byte));
  return out;
}

std::string RunDirectory() {
  return host::ConsoleRunDirectory([](const char* name) { return std::getenv(name); },
                                   static_cast<unsigned>(getuid()));
}

// The sockets in the run folder, sorted by name.
std::vector<std::string> Sockets() {
  std::vector<std::string> paths;
  std::string directory = RunDirectory();
  DIR* dir = opendir(directory.c_str());
  if (!dir) return paths;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind("node", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0) {
      paths.push_back(directory + "/" + name);
    }
  }
  closedir(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Asks a door for its summary; false when no door answers there.
bool Query(const std::string& path, console::Summary& summary) {
  int fd = Connect(path);
  if (fd < 0) return false;
  std::string hello;
  console::EncodeHello(hello, console::Role::kQuery);
  bool got = false;
  if (SendAll(fd, hello)) {
    console::Decoder decoder;
    uint8_t chunk[8192];
    pollfd entry{fd, POLLIN, 0};
    while (!got && poll(&entry, 1, kQueryMillis) > 0) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      decoder.Feed(chunk, static_cast<size_t>(n));
      console::Message message;
      console::DecodeResult result;
      while ((result = decoder.Next(message)) == console::DecodeResult::kMessage) {
        if (message.type == console::Type::kScreen) {
          summary = message.screen.summary;
          got = true;
        }
      }
      if (result != console::DecodeResult::kNeedMore) break;
    }
  }
  close(fd);
  return got;
}

struct Door {
  std::string path;
  console::Summary summary;
};

std::vector<Door> RunningDoors() {
  std::vector<Door> doors;
  for (const std::string& path : Sockets()) {
    Door door{path, {}};
    if (Query(path, door.summary)) doors.push_back(door);
  }
  return doors;
}

void PrintDoors(const std::vector<Door>& doors) {
  std::printf("%-5s %-30s %9s  %s\n", "Node", "Caller", "Time left", "Line");
  for (const Door& door : doors) {
    std::printf("%-5u %-30s %9d  %s\n", door.summary.node, Utf8(door.summary.caller).c_str(),
                door.summary.minutesLeft, door.summary.line.c_str());
  }
}

// The sysop's shell, in this terminal, while the door waits.
void RunShell() {
  const char* shell = std::getenv("COMSPEC");
  if (!shell || !*shell) shell = std::getenv("SHELL");
  if (!shell || !*shell) shell = "/bin/sh";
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
    execl(shell, shell, static_cast<char*>(nullptr));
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

// Attached to one door until the sysop detaches or the door goes. Returns the exit code.
int Attach(const std::string& path) {
  int fd = Connect(path);
  if (fd < 0) {
    std::fprintf(stderr, "quorvsysop: cannot attach to %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::string hello;
  console::EncodeHello(hello, console::Role::kConsole);
  if (!SendAll(fd, hello)) {
    std::fprintf(stderr, "quorvsysop: the door at %s went away\n", path.c_str());
    close(fd);
    return 1;
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "quorvsysop: attaching needs a terminal\n");
    close(fd);
    return 1;
  }
  host::TerminalScreen screen;
  bool started = false;
  bool watcher = false;
  std::string ended;  // why the attachment ended, shown after the terminal is given back
  console::Screen last;
  bool haveScreen = false;
  console::Decoder decoder;
  host::CursesKeyDecoder keys;
  std::vector<uint16_t> decoded;
  auto draw = [&](bool force) {
    if (!haveScreen) return;
    if (!started) {
      started = screen.Start(last.monochrome);
      if (!started) return;
      force = true;
    }
    screen.Draw(last.cells.data(), last.cursorColumn, last.cursorRow, last.cursorShape, force);
    // A taller terminal has room under the door's screen for what this console is.
    if (LINES > 25) {
      mvaddstr(25, 0, watcher ? "Watching (another console controls this door). Ctrl-] detaches."
                              : "Ctrl-] detaches; the door keeps running.");
      clrtoeol();
      move(last.cursorRow, last.cursorColumn);
      refresh();
    }
  };
  bool running = true;
  while (running) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {started ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      uint8_t chunk[8192];
      ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ended = "the door has ended";
        break;
      }
      decoder.Feed(chunk, static_cast<size_t>(n));
      console::Message message;
      console::DecodeResult result;
      bool changed = false;
      while ((result = decoder.Next(message)) == console::DecodeResult::kMessage) {
        switch (message.type) {
          case console::Type::kScreen:
            last = message.screen;
            haveScreen = true;
            changed = true;
            break;
          case console::Type::kWatcher:
            watcher = true;
            break;
          case console::Type::kShellStart: {
            screen.Stop();
            RunShell();
            std::string end;
            console::EncodeEmpty(end, console::Type::kShellEnd);
            SendAll(fd, end);
            screen.Resume();
            draw(true);
            break;
          }
          case console::Type::kBye:
            ended = message.text.empty() ? "the door said goodbye" : message.text;
            running = false;
            break;
          default:
            break;
        }
      }
      if (result != console::DecodeResult::kNeedMore) {
        ended = result == console::DecodeResult::kBadVersion ? "the door speaks another console protocol version"
                                                             : "the door sent something this console does not understand";
        break;
      }
      if (changed) draw(false);
    }
    if (started && fds[1].revents) {
      if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
      int code = 0;
      bool functionKey = false;
      decoded.clear();
      for (;;) {
        if (!screen.ReadKey(code, functionKey)) {
          keys.Idle(decoded);
          break;
        }
        if (functionKey && code == KEY_RESIZE) {
          screen.NoteResize();
          draw(true);
          continue;
        }
        if (!functionKey && code == kDetachKey) {
          running = false;
          ended = "detached; the door keeps running";
          break;
        }
        keys.Feed(code, functionKey, decoded);
      }
      for (size_t at = 0; at < decoded.size(); at += console::kMaxKeys) {
        std::string frame;
        console::EncodeKeys(frame, decoded.data() + at, std::min(console::kMaxKeys, decoded.size() - at));
        if (!watcher) SendAll(fd, frame);
      }
    }
  }
  std::string bye;
  console::EncodeBye(bye, "");
  SendAll(fd, bye);
  close(fd);
  screen.Stop();
  if (!ended.empty()) std::printf("quorvsysop: %s\n", ended.c_str());
  return 0;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  ProgramOptions options = ReadProgramOptions(argc, argv, kHelp);
  if (options.exitCode >= 0) return options.exitCode;
  if (options.Argc() > 2) {
    std::fprintf(stderr, "quorvsysop: one node or path at most (see quorvsysop --help)\n");
    return 2;
  }
  std::string argument = options.Argc() == 2 ? options.Argv()[1] : "";
  if (argument.empty()) {
    std::vector<Door> doors = RunningDoors();
    if (doors.empty()) {
      std::printf("No door is running (looked in %s).\n", RunDirectory().c_str());
      return 1;
    }
    if (doors.size() == 1) return Attach(doors[0].path);
    PrintDoors(doors);
    return 0;
  }
  if (AllDigits(argument)) {
    int node = std::atoi(argument.c_str());
    for (const Door& door : RunningDoors()) {
      if (door.summary.node == node) return Attach(door.path);
    }
    std::fprintf(stderr, "quorvsysop: no door of node %d is running (looked in %s)\n", node, RunDirectory().c_str());
    return 1;
  }
  return Attach(argument);
}
