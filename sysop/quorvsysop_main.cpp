// quorvsysop: the sysop's console for running doors. Lists the doors serving a console in
// the run folder, or attaches to one: shows its screen with the door's own renderer, sends
// the sysop's keys through the door's own key mapping, and runs the sysop's shell when the
// door drops to DOS. Alt-W opens the node's quote wall over the view, to remove or restore
// a quote. Ctrl-] detaches and leaves the door running.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/program_options.h"
#include "platform/host/console/console_client.h"
#include "platform/host/console/console_protocol.h"
#include "platform/host/console/console_server.h"
#include "platform/host/cp437.h"
#include "platform/host/terminal/keymap.h"
#include "platform/host/posix_facts.h"
#include "platform/host/terminal/terminal_screen.h"
#include "platform/pc/text_screen.h"
#include "sysop/node_list.h"
#include "sysop/wall_command.h"
#include "sysop/wall_edit.h"
#include "sysop/wall_log.h"
#include "sysop/wall_overlay.h"

namespace {

namespace console = host::console;

constexpr int kDetachKey = 0x1D;  // Ctrl-]
constexpr int kQueryMillis = 1000;

constexpr ProgramHelp kHelp{
    "quorvsysop", "[N | PATH | wall [FILE] [--delete N[,M...] | --restore]]",
    "The sysop's console for running Quorv Board doors.\n"
    "  (no argument)  list the running doors (node, caller, time left, line,\n"
    "                 terminal); attach when exactly one is running\n"
    "  N              attach to the door of node N\n"
    "  PATH           attach to the door's console socket at PATH\n"
    "  wall [FILE]    list the quote wall (default ./quorv.dat), remove quotes\n"
    "                 or restore one (see quorvsysop wall --help)\n"
    "\n"
    "Attached, the door's screen and status line are shown and the keys act as\n"
    "at the door's own keyboard (F6, F7, F9, F10, Home, Alt-D). Alt-W opens the\n"
    "node's quote wall over the screen (the door runs on and the caller sees\n"
    "nothing of it): choose a quote, Del removes it, R restores the last one\n"
    "removed, Esc closes it. Ctrl-] detaches and leaves the door running.\n"
    "The first console attached controls the door;\n"
    "a further one only watches. Alt-D runs COMSPEC (else SHELL, else /bin/sh)\n"
    "here; leaving it returns to the door.\n"
    "\n"
    "Doors are found in $QUORV_RUN_DIR, else $XDG_RUNTIME_DIR/quorv, else\n"
    "/tmp/quorv-<uid>; root also looks in every user's /tmp/quorv-<uid> and\n"
    "/run/user/<uid>/quorv. A folder that is a link, has looser rights than 0700\n"
    "or another owner is not used, nor a socket served by another user than the\n"
    "folder's owner.\n"};

// Connects without waiting: a door whose queue of connections is full fails with EAGAIN
// (busy) rather than holding the sysop. The socket is blocking afterwards.
int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

std::string Shown(const std::string& text) { return console::ShownText(text); }

auto Environment() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}


// The node a socket's name gives (node<N>.sock, node<N>-<pid>.sock), or -1.
long NodeOfSocket(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t digits = 4;
  while (digits < name.size() && digits < 9 && name[digits] >= '0' && name[digits] <= '9') ++digits;
  return digits > 4 ? std::stol(name.substr(4, digits - 4)) : -1;
}

// The sockets in a run folder, sorted by name.
std::vector<std::string> Sockets(const std::string& directory) {
  std::vector<std::string> paths;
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

enum class Answer { kAnswered, kNoDoor, kBusy, kRefused };

// Connects to a door's socket and checks who serves it; -1 with why set when it cannot be
// used (kNoDoor: nobody listens; kBusy: the door takes no connection now; kRefused: a peer
// that is not the folder's owner).
int ConnectTo(const std::string& path, unsigned owner, Answer& why, std::string& refusal) {
  int fd = Connect(path);
  if (fd < 0) {
    why = errno == EAGAIN ? Answer::kBusy : Answer::kNoDoor;
    return -1;
  }
  refusal = console::CheckPeer(fd, owner);
  if (!refusal.empty()) {
    close(fd);
    why = Answer::kRefused;
    return -1;
  }
  return fd;
}

// Asks a door for its summary.
Answer Query(const std::string& path, unsigned owner, console::Summary& summary) {
  Answer answer = Answer::kBusy;
  std::string refusal;
  int fd = ConnectTo(path, owner, answer, refusal);
  if (fd < 0) {
    if (answer == Answer::kRefused) {
      std::fprintf(stderr, "quorvsysop: not using %s: %s\n", Shown(path).c_str(), refusal.c_str());
    }
    return answer;
  }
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
  // A door that listens but does not answer (every place taken, or it waits on something
  // else) is there: its console is busy, not gone.
  return got ? Answer::kAnswered : Answer::kBusy;
}

struct Door {
  std::string path;
  unsigned owner = 0;
  console::Summary summary;
};

struct Search {
  std::vector<Door> doors;
  std::vector<Door> busy;  // listening, not answering
  std::vector<std::string> looked;
};

// Looks in every folder this user may trust; a folder that fails the checks is passed over
// with a word why (one that does not exist is no news).
Search RunningDoors() {
  Search search;
  unsigned uid = static_cast<unsigned>(getuid());
  for (const std::string& path : console::ClientFolders(Environment(), uid)) {
    search.looked.push_back(path);
    console::RunFolder folder;
    std::string error = console::CheckClientFolder(path, uid, folder);
    if (!error.empty()) {
      if (access(path.c_str(), F_OK) == 0) std::fprintf(stderr, "quorvsysop: not looking in %s\n", Shown(error).c_str());
      continue;
    }
    for (const std::string& socketPath : Sockets(folder.path)) {
      Door door{socketPath, folder.owner, {}};
      Answer answer = Query(socketPath, folder.owner, door.summary);
      if (answer == Answer::kAnswered) search.doors.push_back(door);
      if (answer == Answer::kBusy) search.busy.push_back(door);
    }
  }
  return search;
}

std::string Looked(const Search& search) {
  std::string text;
  for (const std::string& path : search.looked) text += (text.empty() ? "" : ", ") + Shown(path);
  return text;
}

void SayBusy(const Door& door) {
  std::fprintf(stderr, "quorvsysop: %s (%s); try again in a moment\n", host::ConsoleServer::kBusyText,
               Shown(door.path).c_str());
}

void PrintDoors(const std::vector<Door>& doors) {
  std::vector<console::Summary> summaries;
  for (const Door& door : doors) summaries.push_back(door.summary);
  std::fputs(NodeListText(summaries).c_str(), stdout);
}

// The sysop's shell, in this terminal, while the door waits.
void RunShell() {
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

// On a terminal of the door's own 25 rows none is left for this console's own line, so the
// way out is shown over the door's status line for the first seconds of an attachment.
constexpr int64_t kDetachHintNanos = 6'000'000'000;
void DrawDetachHint(uint8_t* cells, bool watcher) {
  constexpr uint8_t kHintAttr = 0x70;  // black on grey, as the status line
  const std::string text = watcher ? " Watching (another console controls this door). Ctrl-] detaches."
                                   : " Ctrl-] detaches; the door keeps running.";
  uint8_t* row = cells + (wall_overlay::kRows - 1) * wall_overlay::kColumns * 2;
  for (int column = 0; column < wall_overlay::kColumns; ++column) {
    row[column * 2] = column < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[column]) : ' ';
    row[column * 2 + 1] = kHintAttr;
  }
}

// Attached to one door until the sysop detaches or the door goes. Returns the exit code: 1
// when the door refused this console or put it out.
int Attach(const std::string& path, unsigned owner) {
  Answer why = Answer::kNoDoor;
  std::string refusal;
  int fd = ConnectTo(path, owner, why, refusal);
  if (fd < 0) {
    if (why == Answer::kRefused) {
      std::fprintf(stderr, "quorvsysop: not attaching to %s: %s\n", Shown(path).c_str(), refusal.c_str());
    } else if (why == Answer::kBusy) {
      SayBusy({path, owner, {}});
    } else {
      std::fprintf(stderr, "quorvsysop: cannot attach to %s: %s\n", Shown(path).c_str(), std::strerror(errno));
    }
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
  bool failed = false;     // the door refused this console or put it out
  bool doorSpoke = false;  // the door's hello came
  console::ShellGate gate;
  console::Screen last;
  bool haveScreen = false;
  console::Decoder decoder;
  host::CursesKeyDecoder keys;
  std::vector<uint16_t> decoded;
  // The door says where its wall is once, after the hello; the overlay edits it as the
  // sysop, and the door never hears of it.
  std::string wallPath;
  wall_overlay::Overlay wall({});
  int64_t hintUntil = 0;  // set when the screen starts
  auto hintShown = [&] { return LINES <= pc::kScreenRows && host::MonotonicNanos() < hintUntil; };
  auto draw = [&](bool force) {
    if (!haveScreen) return;
    if (!started) {
      started = screen.Start(last.monochrome);
      if (!started) return;
      hintUntil = host::MonotonicNanos() + kDetachHintNanos;
      force = true;
    }
    std::array<uint8_t, console::kScreenBytes> cells = last.cells;
    if (last.keyLegend) wall_overlay::DrawLegendKey(cells.data());
    if (hintShown()) DrawDetachHint(cells.data(), watcher);
    wall.Draw(cells.data());
    constexpr uint16_t kCursorOff = 0x2000;
    screen.Draw(cells.data(), last.cursorColumn, last.cursorRow, wall.IsOpen() ? kCursorOff : last.cursorShape,
                force);
    // A taller terminal has room under the door's screen for what this console is.
    if (LINES > pc::kScreenRows) {
      mvaddstr(pc::kScreenRows, 0, watcher ? "Watching (another console controls this door). Ctrl-] detaches."
                              : "Ctrl-] detaches; the door keeps running.");
      clrtoeol();
      move(last.cursorRow, last.cursorColumn);
      refresh();
    }
  };
  bool running = true;
  while (running) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {started ? STDIN_FILENO : -1, POLLIN, 0}};
    // While the hint is up, wake when it is due to go.
    bool hinting = started && hintShown();
    int timeout = hinting ? static_cast<int>((hintUntil - host::MonotonicNanos()) / 1'000'000) + 1 : -1;
    int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      draw(true);  // the hint's time is over: the door's own status line again
      continue;
    }
    if (fds[0].revents) {
      uint8_t chunk[8192];
      ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // A door that closes before its hello took no console now.
        ended = doorSpoke ? "the door has ended" : host::ConsoleServer::kBusyText;
        failed = !doorSpoke;
        break;
      }
      decoder.Feed(chunk, static_cast<size_t>(n));
      console::Message message;
      console::DecodeResult result;
      bool changed = false;
      while ((result = decoder.Next(message)) == console::DecodeResult::kMessage) {
        switch (message.type) {
          case console::Type::kHello:
            doorSpoke = true;
            break;
          case console::Type::kScreen:
            last = message.screen;
            haveScreen = true;
            changed = true;
            break;
          case console::Type::kWatcher:
            watcher = true;
            break;
          case console::Type::kWall:
            wallPath = message.text;
            break;
          case console::Type::kShellStart: {
            // Only the sysop's own Alt-D here starts a shell; a door asking unbidden is
            // told at once that it is over.
            bool asked = gate.Allow(host::MonotonicNanos());
            if (asked) {
              screen.Stop();
              RunShell();
            }
            std::string end;
            console::EncodeEmpty(end, console::Type::kShellEnd);
            SendAll(fd, end);
            if (asked) {
              screen.Resume();
              draw(true);
            }
            break;
          }
          case console::Type::kBye:
            ended = message.text.empty() ? "the door said goodbye" : Shown(message.text);
            failed = !message.text.empty();
            running = false;
            break;
          default:
            break;
        }
      }
      if (result != console::DecodeResult::kNeedMore) {
        ended = result == console::DecodeResult::kBadVersion ? "the door speaks another console protocol version"
                                                             : "the door sent something this console does not understand";
        failed = true;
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
      // The wall's keys are this console's own: Alt-W opens it, and while it is open every
      // key is its, so the door hears none of them.
      std::vector<uint16_t> forDoor;
      bool overlayChanged = false;
      for (uint16_t key : decoded) {
        if (wall.IsOpen()) {
          wall.Key(key);
          overlayChanged = true;
        } else if (key == host::kKeyAltW) {
          wall = wall_overlay::Overlay(wall_overlay::RealWall(wallPath, wall_edit::CurrentUser(), LogWallChange));
          wall.Open();
          overlayChanged = true;
        } else {
          forDoor.push_back(key);
        }
      }
      decoded.swap(forDoor);
      if (overlayChanged) draw(false);
      for (size_t at = 0; at < decoded.size(); at += console::kMaxKeys) {
        std::string frame;
        console::EncodeKeys(frame, decoded.data() + at, std::min(console::kMaxKeys, decoded.size() - at));
        if (!watcher) SendAll(fd, frame);
      }
      if (!watcher) gate.NoteSent(decoded, host::MonotonicNanos());
    }
  }
  std::string bye;
  console::EncodeBye(bye, "");
  SendAll(fd, bye);
  close(fd);
  screen.Stop();
  if (!ended.empty()) std::fprintf(failed ? stderr : stdout, "quorvsysop: %s\n", ended.c_str());
  return failed ? 1 : 0;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // The wall subcommand has options of its own.
  if (argc >= 2 && std::strcmp(argv[1], "wall") == 0) return RunWallCommand(argc, argv);
  ProgramOptions options = ReadProgramOptions(argc, argv, kHelp);
  if (options.exitCode >= 0) return options.exitCode;
  if (options.Argc() > 2) {
    std::fprintf(stderr, "quorvsysop: one node or path at most (see quorvsysop --help)\n");
    return 2;
  }
  std::string argument = options.Argc() == 2 ? options.Argv()[1] : "";
  if (argument.empty() || AllDigits(argument)) {
    Search search = RunningDoors();
    std::vector<Door> chosen;
    std::vector<Door> busy;
    long node = argument.empty() ? -1 : std::atol(argument.c_str());
    for (const Door& door : search.doors) {
      if (node < 0 || door.summary.node == node) chosen.push_back(door);
    }
    for (const Door& door : search.busy) {
      if (node < 0 || NodeOfSocket(door.path) == node) busy.push_back(door);
    }
    if (chosen.empty()) {
      for (const Door& door : busy) SayBusy(door);
      if (!busy.empty()) return 1;
      if (node < 0) std::printf("No door is running (looked in %s).\n", Looked(search).c_str());
      else std::fprintf(stderr, "quorvsysop: no door of node %ld is running (looked in %s)\n", node, Looked(search).c_str());
      return 1;
    }
    if (chosen.size() == 1 && busy.empty()) return Attach(chosen[0].path, chosen[0].owner);
    if (node >= 0) return Attach(chosen[0].path, chosen[0].owner);
    PrintDoors(chosen);
    for (const Door& door : busy) SayBusy(door);
    return 0;
  }
  // A socket named by its path: its folder is checked as any other.
  size_t slash = argument.rfind('/');
  std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : argument.substr(0, slash);
  console::RunFolder folder;
  std::string error = console::CheckClientFolder(folderPath, static_cast<unsigned>(getuid()), folder);
  if (!error.empty()) {
    std::fprintf(stderr, "quorvsysop: not attaching to %s: %s\n", Shown(argument).c_str(), Shown(error).c_str());
    return 1;
  }
  return Attach(argument, folder.owner);
}
