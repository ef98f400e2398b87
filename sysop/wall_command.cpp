#include "sysop/wall_command.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/cp437.h"
#include "platform/host/posix_facts.h"
#include "platform/program_options.h"
#include "sysop/wall_edit.h"
#include "sysop/wall_log.h"

namespace {

const char kUsage[] =
    "Usage: quorvsysop wall [FILE] [--delete N[,M...] [--expect TEXT] | --restore]\n"
    "Lists the quote wall FILE (default ./quorv.dat; a link is followed to the\n"
    "shared wall), line 1 the top (oldest) to 14 the bottom (newest), or changes\n"
    "it under the door's lock, as a door's save does.\n"
    "  --delete N[,M...]  remove those quotes as if never posted: the older\n"
    "                     lines move down, the top gains empty lines\n"
    "  --expect TEXT      with a single N: remove it only while line N reads TEXT\n"
    "  --restore          put the most recently removed quote back among the\n"
    "                     quotes that stood around it; refused when that would\n"
    "                     push a quote off the wall\n"
    "Removed quotes are kept in FILE.removed beside the wall (time, user, line)\n"
    "and every change goes to syslog.\n"
    "Exit code: 0 done; 1 a usage error, a refusal (a number out of range, an\n"
    "empty line, no room) or a file error, the wall unchanged; or a change made\n"
    "that FILE.removed could not record (what was removed is printed).\n";


// A wall text for this terminal: the PC's glyphs in UTF-8, else ASCII with '?' for the rest.
std::string Shown(const Text& text, bool utf8) { return host::Cp437ForTerminal(text.View(), utf8); }

std::string Shown(const std::string& utf8Text, bool utf8) { return utf8 ? utf8Text : Shown(wall_edit::Cp437Of(utf8Text), false); }

int Usage(const std::string& problem) {
  std::fprintf(stderr, "quorvsysop wall: %s (see quorvsysop wall --help)\n", problem.c_str());
  return 1;
}

// "3,5,12": each a number; false on anything else.
bool ParseLines(const std::string& list, std::vector<int>& lines) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string part = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    lines.push_back(std::stoi(part));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !lines.empty();
}

int List(const Text& name, bool utf8) {
  WallLines wall;
  if (!WallFileExists(name)) {
    std::fprintf(stderr, "quorvsysop wall: there is no wall at %s\n", Shown(name, utf8).c_str());
    return 1;
  }
  if (int error = ReadWallFile(name, wall); error != 0) {
    std::fprintf(stderr, "quorvsysop wall: cannot read %s: %s\n", Shown(name, utf8).c_str(), DosErrorName(error));
    return 1;
  }
  for (int k = 1; k <= kQuoteCount; ++k) {
    std::string line = Shown(wall.line[k], utf8);
    std::printf("%2d%s%s\n", k, line.empty() ? "" : "  ", line.c_str());
  }
  return 0;
}

int Report(const wall_edit::Outcome& out, const char* event, bool utf8) {
  if (!out.done) {
    std::fprintf(stderr, "quorvsysop wall: nothing changed: %s\n", Shown(out.error, utf8).c_str());
    return 1;
  }
  for (const wall_edit::Removal& change : out.changed) {
    std::string quote = Shown(change.quote, utf8);
    std::printf("%s line %d: %s\n", std::strcmp(event, "removed") == 0 ? "Removed" : "Restored to", change.line, quote.c_str());
  }
  for (const std::string& line : WallChangeLines(out, event, wall_edit::CurrentUser())) LogWallChange(line);
  if (!out.warning.empty()) {
    std::fprintf(stderr, "quorvsysop wall: %s\n", Shown(out.warning, utf8).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int RunWallCommand(int argc, char** argv) {
  std::string file;
  std::string deleteList;
  bool restore = false, haveDelete = false, haveExpect = false, optionsEnded = false;
  std::string expect;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* option, std::string& into) {
      size_t length = std::strlen(option);
      if (arg.compare(0, length, option) != 0) return false;
      if (arg.size() > length && arg[length] == '=') {
        into = arg.substr(length + 1);
        return true;
      }
      if (arg.size() != length) return false;
      if (i + 1 >= argc) {
        into = "\x01";  // marks a missing value
        return true;
      }
      into = argv[++i];
      return true;
    };
    if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!optionsEnded && arg == "--version") {
      std::printf("%s\n", ProgramVersion("quorvsysop").c_str());
      return 0;
    }
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!file.empty()) return Usage("one wall file at most");
      file = arg;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--restore") {
      restore = true;
    } else if (value("--delete", deleteList)) {
      if (deleteList == "\x01") return Usage("--delete needs the lines to remove, such as --delete 3,5");
      haveDelete = true;
    } else if (value("--expect", expect)) {
      if (expect == "\x01") return Usage("--expect needs the text line N must read");
      haveExpect = true;
    } else {
      return Usage("unknown option " + arg);
    }
  }
  std::vector<int> lines;
  if (haveDelete && !ParseLines(deleteList, lines)) return Usage("--delete takes line numbers 1-14 such as 3 or 3,5,12, not " + deleteList);
  if (haveDelete && restore) return Usage("--delete and --restore cannot go together");
  if (haveExpect && (!haveDelete || lines.size() != 1)) return Usage("--expect goes with --delete of a single line");
  if (file.empty()) file = "quorv.dat";
  if (file.size() > static_cast<size_t>(Text::kCapacity)) return Usage("the wall's path is longer than 255 bytes");
  Text name(file);
  bool utf8 = host::LocaleIsUtf8();
  if (!haveDelete && !restore) return List(name, utf8);
  time_t now = std::time(nullptr);
  std::string who = wall_edit::CurrentUser();
  if (restore) return Report(wall_edit::RestoreQuote(name, who, now), "restored", utf8);
  std::vector<Text> expected;
  if (haveExpect) expected.push_back(wall_edit::Cp437Of(expect));
  return Report(wall_edit::RemoveQuotes(name, lines, haveExpect ? &expected : nullptr, who, now), "removed", utf8);
}
