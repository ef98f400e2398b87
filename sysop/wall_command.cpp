#include "sysop/wall_command.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "base/exit_codes.h"
#include "base/posix_facts.h"
#include "base/program_options.h"
#include "platform/dos.h"
#include "sysop/wall_edit.h"
#include "sysop/wall_log.h"
#include "wall/wall_export.h"
#include "wall/wall_history.h"
#include "wall/wall_owner.h"

namespace {

const char kUsage[] =
    "Usage: quorvsysop wall [FILE] [--delete N[,M...] [--expect TEXT] | --restore |\n"
    "                              --delete-by AUTHOR [--expect COUNT] |\n"
    "                              --add TEXT [--config PATH] |\n"
    "                              --history [--since DATE] [--author NAME]] [--json]\n"
    "Lists the quote wall FILE (default ./quorv.dat; a link is followed to the\n"
    "shared wall), line 1 the top (oldest) to 14 the bottom (newest), each with\n"
    "its author, board, node and time (UTC) under it, or changes it under the\n"
    "door's lock, as a door's save does.\n"
    "  --delete N[,M...]  remove those quotes as if never posted: the older\n"
    "                     lines move down, the top gains empty lines\n"
    "  --expect TEXT      with a single N: remove it only while line N reads TEXT\n"
    "  --restore          put the most recently removed quote back among the\n"
    "                     quotes that stood around it; refused when that would\n"
    "                     push a quote off the wall\n"
    "  --delete-by AUTHOR list the quotes AUTHOR wrote (letter case ignored);\n"
    "                     with --expect COUNT remove them, only while they are\n"
    "                     COUNT as listed\n"
    "  --add TEXT         post TEXT as the newest quote, as the sysop named in\n"
    "                     the configuration (--config PATH, default quorv.cfg\n"
    "                     beside FILE), with its BBS name\n"
    "  --history          print the wall's history: every quote posted, removed,\n"
    "                     restored, refused or pushed off, oldest first\n"
    "  --since DATE       with --history: from DATE on (UTC, YYYY-MM-DD or\n"
    "                     YYYY-MM-DDTHH:MM:SS)\n"
    "  --author NAME      with --history: only NAME's quotes\n"
    "  --json             the list, or with --history the history, as JSON (UTF-8)\n"
    "Every change is kept in FILE.history beside the wall (one line an event:\n"
    "time, author, board, node, quote, and who changed it) and goes to syslog;\n"
    "then the [Export] files of quorv.ini beside the configuration are rewritten\n"
    "(one that cannot be is reported, the change stands).\n"
    "Exit code: 0 done; 1 a usage error, a refusal (a number out of range, an\n"
    "empty line, no room, a changed count) or a file error, the wall unchanged;\n"
    "or a change made that FILE.history could not record (what changed is\n"
    "printed).\n";


// A wall text for this terminal: the PC's glyphs in UTF-8, else ASCII with '?' for the rest.
std::string Shown(const Text& text, bool utf8) { return Cp437ForTerminal(text.View(), utf8); }

std::string Shown(const std::string& utf8Text, bool utf8) { return utf8 ? utf8Text : Shown(wall_edit::Cp437Of(utf8Text), false); }

int Usage(const std::string& problem) {
  std::fprintf(stderr, "quorvsysop wall: %s (see quorvsysop wall --help)\n", problem.c_str());
  return kExitBadUsage;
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

// Each quote on its own line as ever (scripts find "N  QUOTE"), who wrote it under it.
int List(const Text& name, bool utf8) {
  WallLines wall;
  wall_history::WallOrigins origins;
  if (std::string why = wall_edit::ReadAttributed(name, wall, origins); !why.empty()) {
    std::fprintf(stderr, "quorvsysop wall: %s\n", Shown(why, utf8).c_str());
    return kExitWallFailed;
  }
  for (int k = 1; k <= kQuoteCount; ++k) {
    std::string line = Shown(wall.line[k], utf8);
    std::printf("%2d%s%s\n", k, line.empty() ? "" : "  ", line.c_str());
    if (!line.empty()) std::printf("      %s\n", Shown(wall_history::Describe(origins[static_cast<size_t>(k)]), utf8).c_str());
  }
  return kExitOk;
}

// The wall as the web page's JSON: UTF-8 whatever the terminal, for scripts.
int ListJson(const Text& name) {
  WallLines wall;
  wall_history::WallOrigins origins;
  if (std::string why = wall_edit::ReadAttributed(name, wall, origins); !why.empty()) {
    std::fprintf(stderr, "quorvsysop wall: %s\n", why.c_str());
    return kExitWallFailed;
  }
  std::fputs(WallJson(WallExportLinesOf(wall, origins)).c_str(), stdout);
  return kExitOk;
}

// --delete-by without its count: what it would remove, nothing changed.
int ListBy(const Text& name, const std::string& author, bool utf8) {
  WallLines wall;
  wall_history::WallOrigins origins;
  if (std::string why = wall_edit::ReadAttributed(name, wall, origins); !why.empty()) {
    std::fprintf(stderr, "quorvsysop wall: %s\n", Shown(why, utf8).c_str());
    return kExitWallFailed;
  }
  std::vector<int> lines = wall_edit::LinesBy(origins, author);
  if (lines.empty()) {
    std::fprintf(stderr, "quorvsysop wall: the wall holds no quote by %s\n", Shown(author, utf8).c_str());
    return kExitWallFailed;
  }
  std::printf("%zu %s by %s:\n", lines.size(), lines.size() == 1 ? "quote" : "quotes", Shown(author, utf8).c_str());
  for (int k : lines) std::printf("%2d  %s\n", k, Shown(wall.line[k], utf8).c_str());
  std::string quoted = "'";
  for (char c : author) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::printf("Nothing changed. To remove exactly these: quorvsysop wall --delete-by %s --expect %zu\n",
              Shown(quoted, utf8).c_str(), lines.size());
  return kExitOk;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One event as the sysop reads it: time, event, who wrote the quote, the quote, and what
// went with the event.
std::string HistoryLine(const wall_history::Event& event) {
  wall_history::Origin who = event.origin;
  who.posted.clear();  // the event's own time leads the line
  std::string line = event.time.substr(0, 10) + " " + event.time.substr(11, 8) + " UTC  " + event.event;
  line.append(event.event.size() < 10 ? 10 - event.event.size() : 0, ' ');
  line += "  " + wall_history::Describe(who) + ": " + wall_edit::Utf8Of(event.quote);
  std::string extra;
  if (std::string by = event.Extra("by"); !by.empty()) extra += "by " + by;
  if (std::string at = event.Extra("line"); !at.empty()) extra += (extra.empty() ? "" : ", ") + std::string("line ") + at;
  if (std::string why = event.Extra("why"); !why.empty()) extra += (extra.empty() ? "" : ", ") + why;
  return extra.empty() ? line : line + " (" + extra + ")";
}

int History(const Text& name, const std::string& since, const std::string& author, bool utf8, bool json) {
  time_t from = 0;
  if (!since.empty() && !wall_history::ParseIsoTime(since, from)) {
    return Usage("--since takes a date such as 2027-01-04 or 2027-01-04T18:00:00, not " + since);
  }
  wall_owner::ActingAs as(name);
  if (!as.Error().empty()) {
    std::fprintf(stderr, "quorvsysop wall: %s\n", Shown(as.Error(), utf8).c_str());
    return kExitWallFailed;
  }
  std::string hostFile = wall_edit::WallHostFile(name);
  if (hostFile.empty()) hostFile = name.Str();
  std::string file = wall_history::HistoryFileOf(hostFile), text;
  if (int error = wall_history::ReadHistory(file, text, static_cast<size_t>(-1)); error != 0) {
    std::fprintf(stderr, "quorvsysop wall: cannot read %s: %s%s\n", Shown(file, utf8).c_str(), std::strerror(error),
                 Shown(as.Note(), utf8).c_str());
    return kExitWallFailed;
  }
  std::vector<wall_history::Event> chosen;
  for (wall_history::Event& event : wall_history::ParseHistory(text)) {
    time_t when = 0;
    wall_history::ParseIsoTime(event.time, when);
    if (when < from) continue;
    if (!author.empty() && Lower(event.origin.author) != Lower(author)) continue;
    if (json) {
      chosen.push_back(std::move(event));
    } else {
      std::printf("%s\n", Shown(HistoryLine(event), utf8).c_str());
    }
  }
  if (json) std::fputs(WallHistoryJson(WallExportEventsOf(chosen)).c_str(), stdout);
  return kExitOk;
}

int Report(const wall_edit::Outcome& out, const char* event, bool utf8) {
  if (!out.done) {
    std::fprintf(stderr, "quorvsysop wall: nothing changed: %s\n", Shown(out.error, utf8).c_str());
    return kExitWallFailed;
  }
  for (const wall_edit::Removal& change : out.changed) {
    std::string quote = Shown(change.quote, utf8);
    const char* done = std::strcmp(event, "removed") == 0 ? "Removed" : std::strcmp(event, "added") == 0 ? "Added as" : "Restored to";
    std::printf("%s line %d: %s\n", done, change.line, quote.c_str());
  }
  for (const std::string& line : WallChangeLines(out, event, wall_edit::CurrentUser())) LogWallChange(line);
  // The change stands: a web page's copy left behind is the sysop's to hear of, no failure.
  for (const std::string& failed : out.exportFailures) std::fprintf(stderr, "quorvsysop wall: %s\n", Shown(failed, utf8).c_str());
  if (!out.warning.empty()) {
    std::fprintf(stderr, "quorvsysop wall: %s\n", Shown(out.warning, utf8).c_str());
    return kExitWallFailed;
  }
  return kExitOk;
}

// What the command line asks of the wall.
struct WallOptions {
  std::string file, deleteList, expect, deleteBy, add, config, since, author;
  bool restore = false, haveDelete = false, haveExpect = false, haveDeleteBy = false, haveAdd = false,
       haveConfig = false, history = false, haveSince = false, haveAuthor = false, json = false;
  std::vector<int> lines;  // --delete's, read from deleteList
  size_t count = 0;        // --expect's with --delete-by
};

constexpr int kGoOn = -1;  // the options are read: run the command

// The option at argv[i] ("--delete 3", "--delete=3"): false when arg is not it; into is
// "\x01" when its value is missing.
bool OptionValue(const char* option, int argc, char** argv, int& i, std::string& into) {
  std::string arg = argv[i];
  size_t length = std::strlen(option);
  if (arg.compare(0, length, option) != 0) return false;
  if (arg.size() > length && arg[length] == '=') {
    into = arg.substr(length + 1);
    return true;
  }
  if (arg.size() != length) return false;
  into = i + 1 >= argc ? "\x01" : argv[++i];
  return true;
}

// The option at argv[i] that takes a value, into its field; kGoOn when it is one and has its
// value, the usage error when it lacks it, and false in found when it is none of them.
int ValueOption(int argc, char** argv, int& i, WallOptions& o, bool& found) {
  struct Valued {
    const char* name;
    std::string WallOptions::*value;
    bool WallOptions::*have;
    const char* missing;
  };
  static const Valued kValued[] = {
      {"--delete-by", &WallOptions::deleteBy, &WallOptions::haveDeleteBy, "--delete-by needs the author whose quotes to remove"},
      {"--add", &WallOptions::add, &WallOptions::haveAdd, "--add needs the quote to post"},
      {"--config", &WallOptions::config, &WallOptions::haveConfig, "--config needs the configuration's path"},
      {"--since", &WallOptions::since, &WallOptions::haveSince, "--since needs a date"},
      {"--author", &WallOptions::author, &WallOptions::haveAuthor, "--author needs a name"},
      {"--delete", &WallOptions::deleteList, &WallOptions::haveDelete, "--delete needs the lines to remove, such as --delete 3,5"},
      {"--expect", &WallOptions::expect, &WallOptions::haveExpect, "--expect needs the text line N must read"},
  };
  for (const Valued& v : kValued) {
    if (!OptionValue(v.name, argc, argv, i, o.*v.value)) continue;
    found = true;
    bool empty = (o.*v.value).empty() && v.value == &WallOptions::deleteBy;
    if (o.*v.value == "\x01" || empty) return Usage(v.missing);
    o.*v.have = true;
    return kGoOn;
  }
  found = false;
  return kGoOn;
}

// Reads the arguments after "wall"; kGoOn, or the exit code (help, version, a usage error).
int ReadWallArguments(int argc, char** argv, WallOptions& o) {
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (!optionsEnded && arg == "--version") {
      std::printf("%s\n", ProgramVersion("quorvsysop").c_str());
      return kExitOk;
    }
    bool found = false;
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!o.file.empty()) return Usage("one wall file at most");
      o.file = arg;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--restore") {
      o.restore = true;
    } else if (arg == "--history") {
      o.history = true;
    } else if (arg == "--json") {
      o.json = true;
    } else if (int code = ValueOption(argc, argv, i, o, found); code != kGoOn) {
      return code;
    } else if (!found) {
      return Usage("unknown option " + arg);
    }
  }
  return kGoOn;
}

// The options as a whole; kGoOn, or the exit code of a usage error.
int CheckWallOptions(WallOptions& o) {
  if (o.haveDelete && !ParseLines(o.deleteList, o.lines)) {
    return Usage("--delete takes line numbers 1-14 such as 3 or 3,5,12, not " + o.deleteList);
  }
  int actions = (o.haveDelete ? 1 : 0) + (o.restore ? 1 : 0) + (o.haveDeleteBy ? 1 : 0) + (o.haveAdd ? 1 : 0) + (o.history ? 1 : 0);
  if (actions > 1) return Usage("--delete, --restore, --delete-by, --add and --history cannot go together");
  if (o.haveExpect && !o.haveDeleteBy && (!o.haveDelete || o.lines.size() != 1)) {
    return Usage("--expect goes with --delete of a single line or with --delete-by");
  }
  if (o.haveExpect && o.haveDeleteBy) {
    if (o.expect.empty() || o.expect.size() > 2 || o.expect.find_first_not_of("0123456789") != std::string::npos) {
      return Usage("--expect with --delete-by takes the number of quotes listed, not " + o.expect);
    }
    o.count = static_cast<size_t>(std::stoi(o.expect));
  }
  if ((o.haveSince || o.haveAuthor) && !o.history) return Usage("--since and --author go with --history");
  if (o.haveConfig && !o.haveAdd) return Usage("--config goes with --add");
  if (o.json && (o.haveDelete || o.restore || o.haveDeleteBy || o.haveAdd)) {
    return Usage("--json goes with the list or --history, not with a change");
  }
  if (o.file.empty()) o.file = "quorv.dat";
  if (o.file.size() > static_cast<size_t>(Text::kCapacity)) return Usage("the wall's path is longer than 255 bytes");
  return kGoOn;
}

// --add: the quote posted as the configuration's sysop.
int Add(const Text& name, const WallOptions& o, const std::string& who, time_t now, bool utf8) {
  std::string note;
  wall_history::Origin sysop = wall_edit::SysopOrigin(o.haveConfig ? o.config : wall_edit::ConfigBeside(o.file), note);
  if (!note.empty()) std::fprintf(stderr, "quorvsysop wall: %s\n", Shown(note, utf8).c_str());
  // Control characters are kept off the wall (as a caller's are), not turned into '?'.
  std::string printable;
  for (char c : o.add) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) printable += c;
  }
  return Report(wall_edit::PostQuote(name, wall_edit::Cp437Of(printable), sysop, who, now, o.haveConfig ? o.config : ""),
                "added", utf8);
}

}  // namespace

int RunWallCommand(int argc, char** argv) {
  WallOptions o;
  if (int code = ReadWallArguments(argc, argv, o); code != kGoOn) return code;
  if (int code = CheckWallOptions(o); code != kGoOn) return code;
  Text name(o.file);
  bool utf8 = LocaleIsUtf8();
  if (o.history) return History(name, o.since, o.author, utf8, o.json);
  if (o.json) return ListJson(name);
  if (o.haveDeleteBy && !o.haveExpect) return ListBy(name, o.deleteBy, utf8);
  if (!o.haveDelete && !o.restore && !o.haveDeleteBy && !o.haveAdd) return List(name, utf8);
  time_t now = wall_history::Now();
  std::string who = wall_edit::CurrentUser();
  if (o.restore) return Report(wall_edit::RestoreQuote(name, who, now), "restored", utf8);
  if (o.haveDeleteBy) return Report(wall_edit::RemoveQuotesBy(name, o.deleteBy, o.count, who, now), "removed", utf8);
  if (o.haveAdd) return Add(name, o, who, now, utf8);
  std::vector<Text> expected;
  if (o.haveExpect) expected.push_back(wall_edit::Cp437Of(o.expect));
  return Report(wall_edit::RemoveQuotes(name, o.lines, o.haveExpect ? &expected : nullptr, who, now,
                                        wall_edit::ExpectedFrom::kTyped),
                "removed", utf8);
}
