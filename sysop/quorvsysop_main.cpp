// quorvsysop: the sysop's console for running doors. Lists the doors serving a console in
// the run folders, or attaches to one (attach_session.h). Alt-W opens the node's quote wall
// over the view, to remove or restore a quote; "quorvsysop wall" does it from the shell.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/program_options.h"
#include "platform/host/console/console_client.h"
#include "platform/host/console/console_names.h"
#include "platform/host/console/console_protocol.h"
#include "platform/host/console/console_server.h"
#include "sysop/attach_session.h"
#include "sysop/node_list.h"
#include "sysop/wall_command.h"

namespace {

namespace console = host::console;
using console::Door;

constexpr ProgramHelp kHelp{
    "quorvsysop", "[N | PATH | --list |\n                  wall [FILE] [--delete N[,M...] | --restore]]",
    "The sysop's console for running Quorv Board doors.\n"
    "  (no argument)  list the running doors (node, caller, time left, line,\n"
    "                 terminal); attach when exactly one is running\n"
    "  N              attach to the door of node N (several doors of node N are\n"
    "                 listed to choose from)\n"
    "  PATH           attach to the door's console socket at PATH\n"
    "  --list         list the running doors, never attaching: a line per door,\n"
    "                 tab-separated: node, pid, time left, line (as the door's log\n"
    "                 names it), caller, terminal, socket; \"-\" for an empty field\n"
    "  wall [FILE]    list the quote wall (default ./quorv.dat) with who wrote\n"
    "                 each quote, remove, restore or add quotes, print its\n"
    "                 history (see quorvsysop wall --help)\n"
    "\n"
    "Attached, the door's screen and status line are shown and the keys act as\n"
    "at the door's own keyboard (F6, F7, F9, F10, Home, Alt-D). Alt-W opens the\n"
    "node's quote wall over the screen (the door runs on and the caller sees\n"
    "nothing of it): choose a quote, Del removes it, R restores the last one\n"
    "removed, A adds one of the sysop's, Esc closes it. Ctrl-] detaches and\n"
    "leaves the door running.\n"
    "The first console attached controls the door;\n"
    "a further one only watches. Alt-D runs COMSPEC (else SHELL, else /bin/sh)\n"
    "here; leaving it returns to the door.\n"
    "\n"
    "Doors are found in $QUORV_RUN_DIR alone when it is set, else in\n"
    "$XDG_RUNTIME_DIR/quorv, /tmp/quorv-<uid> and /run/user/<uid>/quorv (a door\n"
    "chooses by its own environment); root also looks in every user's\n"
    "/tmp/quorv-<uid> and /run/user/<uid>/quorv. A folder that is a link, has\n"
    "looser rights than 0700 or another owner is not used, nor a socket served by\n"
    "another user than the folder's owner.\n",
    false, false, nullptr, true};

std::string Shown(const std::string& text) { return console::ShownText(text); }

// Every folder this user may trust, looked in; what was passed over is said on stderr.
console::DoorSearch RunningDoors() {
  console::DoorSearch search =
      console::FindDoors([](const char* name) -> const char* { return std::getenv(name); },
                         static_cast<unsigned>(getuid()));
  for (const std::string& note : search.notes) std::fprintf(stderr, "quorvsysop: %s\n", note.c_str());
  return search;
}

std::string Looked(const console::DoorSearch& search) {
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

std::vector<ListedDoor> Listed(const std::vector<Door>& doors) {
  std::vector<ListedDoor> listed;
  for (const Door& door : doors) listed.push_back({door.summary, door.pid, door.path});
  return listed;
}

// Connects to the door at path as a console, said why not on stderr; -1 then.
int ConnectConsole(const std::string& path, unsigned owner) {
  console::Answer why = console::Answer::kNoDoor;
  std::string refusal;
  int fd = console::ConnectDoor(path, owner, why, refusal);
  if (fd < 0) {
    if (why == console::Answer::kRefused) {
      std::fprintf(stderr, "quorvsysop: not attaching to %s: %s\n", Shown(path).c_str(), refusal.c_str());
    } else if (why == console::Answer::kBusy) {
      SayBusy({path, owner, {}, 0});
    } else {
      std::fprintf(stderr, "quorvsysop: cannot attach to %s: %s\n", Shown(path).c_str(), std::strerror(errno));
    }
    return -1;
  }
  std::string hello;
  console::EncodeHello(hello, console::Role::kConsole);
  if (!console::SendAll(fd, hello)) {
    std::fprintf(stderr, "quorvsysop: the door at %s went away\n", path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

// Attached to one door until the sysop detaches or the door goes; the exit code.
int Attach(const std::string& path, unsigned owner) {
  int fd = ConnectConsole(path, owner);
  if (fd < 0) return kExitNoConsole;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "quorvsysop: attaching needs a terminal\n");
    close(fd);
    return kExitNoConsole;
  }
  return AttachSession(fd).Run();
}

// Several doors answer to one node number (a BBS whose drop file has none, without
// --node): the sysop chooses, never this program. Without a terminal to ask on, the list and
// how to name one. Returns the door chosen, or nullptr.
const Door* ChooseDoor(const std::vector<Door>& doors, long node) {
  std::string choices = DoorChoiceText(Listed(doors));
  bool canAsk = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (!canAsk) {
    std::fprintf(stderr, "quorvsysop: %zu doors are node %ld:\n%s", doors.size(), node, choices.c_str());
    std::fprintf(stderr, "quorvsysop: name one by its socket: quorvsysop PATH\n");
    return nullptr;
  }
  std::printf("%zu doors are node %ld:\n%s", doors.size(), node, choices.c_str());
  std::printf("Attach to which one (1-%zu, Enter for none)? ", doors.size());
  std::fflush(stdout);
  char answer[32];
  if (!std::fgets(answer, sizeof answer, stdin)) return nullptr;
  char* end = nullptr;
  long chosen = std::strtol(answer, &end, 10);
  if (end == answer || chosen < 1 || chosen > static_cast<long>(doors.size())) return nullptr;
  return &doors[static_cast<size_t>(chosen - 1)];
}

int ListForScripts() {
  console::DoorSearch search = RunningDoors();
  std::fputs(NodeListLines(Listed(search.doors)).c_str(), stdout);
  for (const Door& door : search.busy) SayBusy(door);
  return kExitOk;
}

// No door answered (node: the one named, or -1 for any): a busy one is there, else none.
int SayNoDoor(const console::DoorSearch& search, const std::vector<Door>& busy, long node) {
  for (const Door& door : busy) SayBusy(door);
  if (!busy.empty()) return kExitNoConsole;
  if (node < 0) std::printf("No door is running (looked in %s).\n", Looked(search).c_str());
  else std::fprintf(stderr, "quorvsysop: no door of node %ld is running (looked in %s)\n", node, Looked(search).c_str());
  return kExitNoConsole;
}

// Without an argument (node -1) or with a node's number: the one door attached to, several
// listed (or, for one node, chosen from).
int AttachToNode(long node) {
  console::DoorSearch search = RunningDoors();
  std::vector<Door> chosen, busy;
  for (const Door& door : search.doors) {
    if (node < 0 || door.summary.node == node) chosen.push_back(door);
  }
  for (const Door& door : search.busy) {
    if (node < 0 || console::NodeOfSocket(door.path) == node) busy.push_back(door);
  }
  if (chosen.empty()) return SayNoDoor(search, busy, node);
  if (chosen.size() == 1 && (busy.empty() || node >= 0)) return Attach(chosen[0].path, chosen[0].owner);
  if (node >= 0) {
    const Door* door = ChooseDoor(chosen, node);
    return door ? Attach(door->path, door->owner) : kExitNoConsole;
  }
  PrintDoors(chosen);
  for (const Door& door : busy) SayBusy(door);
  return kExitOk;
}

// A socket named by its path: its folder is checked as any other.
int AttachToPath(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  console::RunFolder folder;
  std::string error = console::CheckClientFolder(folderPath, static_cast<unsigned>(getuid()), folder);
  if (!error.empty()) {
    std::fprintf(stderr, "quorvsysop: not attaching to %s: %s\n", Shown(path).c_str(), Shown(error).c_str());
    return kExitNoConsole;
  }
  return Attach(path, folder.owner);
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
    return kExitTooManyArguments;
  }
  if (options.list && options.Argc() > 1) {
    std::fprintf(stderr, "quorvsysop: --list takes no node or path (see quorvsysop --help)\n");
    return kExitTooManyArguments;
  }
  if (options.list) return ListForScripts();
  std::string argument = options.Argc() == 2 ? options.Argv()[1] : "";
  if (argument.empty()) return AttachToNode(-1);
  if (AllDigits(argument)) return AttachToNode(std::atol(argument.c_str()));
  return AttachToPath(argument);
}
