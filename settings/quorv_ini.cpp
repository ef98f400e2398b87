#include "settings/quorv_ini.h"

#include <errno.h>
#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <variant>

#include "base/path_text.h"
#include "base/posix_facts.h"
#include "platform/dos.h"
#include "settings/setting_values.h"
#include "wall/wall_file.h"

namespace settings {

namespace {

using Field = std::variant<Setting<bool>*, Setting<int>*, Setting<std::string>*, Setting<std::vector<std::string>>*>;

enum class Kind {
  kBoolean,  // Setting<bool>
  kNumber,   // Setting<int>, from Low to High
  kPath,     // Setting<std::string>, made absolute from the file's folder
  kText,     // Setting<std::string>, as written (an FTN address, a board name, the origin)
  kAreaTag,  // Setting<std::string>
  kSecret,   // Setting<std::string>, at most kMaxPacketPassword bytes, never shown
  kList,     // Setting<std::vector<std::string>>
};

// One row per setting: the reader, the warnings and the listing all go by these.
struct Row {
  const char* Section;
  const char* Key;
  Kind Type;
  int Low, High;
  const char* Unset;  // how the listing shows an empty text or list, or a number's 0 (no limit)
  Field (*Of)(QuorvSettings&);
};

constexpr const char* kSections[] = {"Wall", "Limits", "Art", "Export", "InterBBS"};

// A bound on a day's quotes that no sysop means as a limit is a typing slip.
constexpr int kMaxQuotesPerDay = 1000;

const Row kRows[] = {
    {"Wall", "ShowAuthors", Kind::kBoolean, 0, 0, "", [](QuorvSettings& s) -> Field { return &s.Wall.ShowAuthors; }},
    {"Wall", "AuthorColour", Kind::kNumber, 0, 15, "", [](QuorvSettings& s) -> Field { return &s.Wall.AuthorColour; }},
    {"Limits", "PerCallerPerDay", Kind::kNumber, 0, kMaxQuotesPerDay, "none",
     [](QuorvSettings& s) -> Field { return &s.Limits.PerCallerPerDay; }},
    {"Limits", "PerCallerOnWall", Kind::kNumber, 1, kQuoteCount, "none",
     [](QuorvSettings& s) -> Field { return &s.Limits.PerCallerOnWall; }},
    {"Limits", "NoRepeats", Kind::kBoolean, 0, 0, "", [](QuorvSettings& s) -> Field { return &s.Limits.NoRepeats; }},
    {"Limits", "SysopExempt", Kind::kBoolean, 0, 0, "",
     [](QuorvSettings& s) -> Field { return &s.Limits.SysopExempt; }},
    {"Art", "Header", Kind::kPath, 0, 0, "the start-up folder's quorvhdr.ans if present",
     [](QuorvSettings& s) -> Field { return &s.Art.Header; }},
    {"Art", "Footer", Kind::kPath, 0, 0, "the start-up folder's quorvftr.ans if present",
     [](QuorvSettings& s) -> Field { return &s.Art.Footer; }},
    {"Export", "Json", Kind::kPath, 0, 0, "none", [](QuorvSettings& s) -> Field { return &s.Export.Json; }},
    {"Export", "Html", Kind::kPath, 0, 0, "none", [](QuorvSettings& s) -> Field { return &s.Export.Html; }},
    {"InterBBS", "Area", Kind::kAreaTag, 0, 0, "none", [](QuorvSettings& s) -> Field { return &s.InterBbs.Area; }},
    {"InterBBS", "Address", Kind::kText, 0, 0, "none", [](QuorvSettings& s) -> Field { return &s.InterBbs.Address; }},
    {"InterBBS", "Uplink", Kind::kText, 0, 0, "none", [](QuorvSettings& s) -> Field { return &s.InterBbs.Uplink; }},
    {"InterBBS", "Password", Kind::kSecret, 0, 0, "", [](QuorvSettings& s) -> Field { return &s.InterBbs.Password; }},
    {"InterBBS", "Outbound", Kind::kPath, 0, 0, "none", [](QuorvSettings& s) -> Field { return &s.InterBbs.Outbound; }},
    {"InterBBS", "Inbound", Kind::kPath, 0, 0, "none", [](QuorvSettings& s) -> Field { return &s.InterBbs.Inbound; }},
    {"InterBBS", "Source", Kind::kText, 0, 0, "the configuration's BBS name",
     [](QuorvSettings& s) -> Field { return &s.InterBbs.Source; }},
    {"InterBBS", "Origin", Kind::kText, 0, 0, "the board name sent",
     [](QuorvSettings& s) -> Field { return &s.InterBbs.Origin; }},
    {"InterBBS", "Ignore", Kind::kList, 0, 0, "none", [](QuorvSettings& s) -> Field { return &s.InterBbs.Ignore; }},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

const char* KnownSection(std::string_view name) {
  for (const char* section : kSections) {
    if (SameWord(Trimmed(name), section)) return section;
  }
  return nullptr;
}

std::string SectionNames() {
  std::string names;
  for (const char* section : kSections) names += (names.empty() ? "" : ", ") + std::string(section);
  return names;
}

std::string KeysOf(const char* section) {
  std::string keys;
  for (const Row& row : kRows) {
    if (std::string_view(row.Section) != section) continue;
    if (!keys.empty()) keys += ", ";
    keys += row.Key;
  }
  return keys;
}

std::string ShownValue(const Row& row, const Field& field) {
  if (auto* flag = std::get_if<Setting<bool>*>(&field)) return (*flag)->Value ? "yes" : "no";
  if (auto* number = std::get_if<Setting<int>*>(&field)) {
    int value = (*number)->Value;
    return value == 0 && *row.Unset ? row.Unset : std::to_string(value);
  }
  if (auto* list = std::get_if<Setting<std::vector<std::string>>*>(&field)) {
    std::string items;
    for (const std::string& item : (*list)->Value) items += (items.empty() ? "" : ", ") + Printable(item);
    return items.empty() ? row.Unset : items;
  }
  const std::string& text = std::get<Setting<std::string>*>(field)->Value;
  if (row.Type == Kind::kSecret) return text.empty() ? "unset" : "set";
  return text.empty() ? row.Unset : Printable(text);
}

// Reads at most the bound's bytes and one more (so that a file grown past it since fstat is
// still seen to be too big); "" on success, else why not.
std::string ReadWhole(int fd, std::string& bytes) {
  bytes.clear();
  int error = ReadToLimit(fd, bytes, kMaxSettingsFileBytes + 1);
  return error == 0 ? "" : std::strerror(error);
}

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// What one line gave libinih: the section in force after it and the key it set, if any.
struct LineParse {
  bool good = false;
  bool hasKey = false;
  std::string section, key, value;
};

struct HandlerCall {
  std::string section, name, value;
};

int CollectCall(void* user, const char* section, const char* name, const char* value) {
  static_cast<std::vector<HandlerCall>*>(user)->push_back({section, name, value});
  return 1;
}

// libinih reports only the first bad line of a file and gives its handler no line numbers
// (Debian builds it without INI_HANDLER_LINENO), so each line is handed to it alone, after
// the section in force and before a probe key whose section says what the line left in
// force. Values therefore stand on one line (no continuation lines).
LineParse ParseLine(const std::string& section, const std::string& line) {
  std::string text = "[" + section + "]\n" + line + "\nprobe=1\n";
  std::vector<HandlerCall> calls;
  int firstError = ini_parse_string(text.c_str(), CollectCall, &calls);
  LineParse parse;
  parse.good = firstError == 0 && !calls.empty() && calls.size() <= 2;
  if (!parse.good) return parse;
  parse.section = calls.back().section;
  if (calls.size() == 2) {
    parse.hasKey = true;
    parse.key = calls.front().name;
    parse.value = calls.front().value;
  }
  return parse;
}

// The text's lines as the door's text files have them: CR LF, LF or CR ends a line, and a
// Ctrl-Z ends the text.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t eof = text.find('\x1A');
  if (eof != std::string_view::npos) text = text.substr(0, eof);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

class Reader {
 public:
  explicit Reader(QuorvSettings& settings)
      : settings_(settings),
        folder_(FolderPart(settings.Path)),
        name_(FileNamePart(settings.Path)) {}

  void Read(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 editor's mark
    std::string section;
    const char* known = nullptr;
    int line = 0;
    for (std::string_view content : SplitLines(text)) {
      ++line;
      if (content.size() > kMaxSettingsLine) {
        Warn(line, "longer than " + std::to_string(kMaxSettingsLine) + " characters; the line is ignored");
        continue;
      }
      if (content.find('\0') != std::string_view::npos) {
        Warn(line, "holds a NUL byte; the line is ignored");
        continue;
      }
      LineParse parse = ParseLine(section, std::string(content));
      if (!parse.good) {
        // The line is not quoted: it may be a password written without its key.
        Warn(line, "not a setting (Key = value), a [Section] or a comment; the line is ignored");
        continue;
      }
      if (!parse.hasKey && Trimmed(content).substr(0, 1) == "[") {
        section = parse.section;
        known = KnownSection(section);
        if (!known) {
          Warn(line, "[" + Printable(section) + "] is not a section of " + name_ + " (" + SectionNames() +
                         "); its settings are ignored");
        } else if (!firstLineOf_[SectionIndex(known)]) {
          firstLineOf_[SectionIndex(known)] = line;
          if (std::string_view(known) == "InterBBS") settings_.InterBbs.SectionLine = line;
        }
        continue;
      }
      if (!parse.hasKey) continue;  // a blank line or a comment
      if (section.empty()) {
        Warn(line, Printable(parse.key) + " comes before any [Section]; it is ignored");
      } else if (known) {
        Apply(known, parse.key, parse.value, line);
      }
    }
    CheckInterBbs();
    if (warningsLeftOut_) {
      settings_.Warnings.push_back(settings_.Path + ": " + std::to_string(warningsLeftOut_) +
                                   " more warnings left out");
    }
  }

 private:
  static size_t SectionIndex(const char* section) {
    for (size_t i = 0; i < std::size(kSections); ++i) {
      if (std::string_view(kSections[i]) == section) return i;
    }
    return 0;
  }

  void Warn(int line, const std::string& what) {
    std::string where = settings_.Path + (line ? " line " + std::to_string(line) : std::string()) + ": ";
    if (settings_.Warnings.size() < kMaxSettingsWarnings) {
      settings_.Warnings.push_back(where + what);
    } else {
      ++warningsLeftOut_;
    }
  }

  void Apply(const char* section, const std::string& key, const std::string& value, int line) {
    size_t at = 0;
    while (at < kRowCount && !(std::string_view(kRows[at].Section) == section && SameWord(key, kRows[at].Key))) ++at;
    std::string name = std::string("[") + section + "] ";
    if (at == kRowCount) {
      Warn(line,
           name + Printable(key) + " is not a setting (" + section + " has " + KeysOf(section) + "); it is ignored");
      return;
    }
    const Row& row = kRows[at];
    name += row.Key;
    Field field = row.Of(settings_);
    int before = std::visit([](auto* setting) { return setting->Line; }, field);
    if (before) {
      Warn(line, name + " is set again (first on line " + std::to_string(before) + "); this line's value is used");
    }
    std::string why;
    if (!Take(row, field, value, why)) {
      std::string stays = before ? "line " + std::to_string(before) + "'s value stays" : "the default stays";
      Warn(line, name + ": " + why + "; " + stays);
      // A password's refusal names only its length, so this never holds one.
      settings_.Refused.push_back({section, row.Key, line, why});
      return;
    }
    std::visit([line](auto* setting) { setting->Line = line; }, field);
  }

  bool Take(const Row& row, const Field& field, const std::string& value, std::string& why) {
    switch (row.Type) {
      case Kind::kBoolean:
        return ReadBoolean(value, std::get<Setting<bool>*>(field)->Value, why);
      case Kind::kNumber:
        return ReadWholeNumber(value, row.Low, row.High, std::get<Setting<int>*>(field)->Value, why);
      case Kind::kAreaTag:
        return ReadAreaTag(value, std::get<Setting<std::string>*>(field)->Value, why);
      case Kind::kPath:
        std::get<Setting<std::string>*>(field)->Value = value.empty() ? "" : ReadPath(value, folder_);
        return true;
      case Kind::kText:
        std::get<Setting<std::string>*>(field)->Value = value;
        return true;
      case Kind::kSecret:
        if (value.size() > kMaxPacketPassword) {
          why = "longer than a packet password's " + std::to_string(kMaxPacketPassword) + " characters";
          return false;
        }
        std::get<Setting<std::string>*>(field)->Value = value;
        return true;
      case Kind::kList:
        std::get<Setting<std::vector<std::string>>*>(field)->Value = ReadList(value);
        return true;
    }
    return false;
  }

  // A board half set up for InterBBS sends nothing: say what it lacks, once.
  void CheckInterBbs() {
    const InterBbsSettings& ibbs = settings_.InterBbs;
    const Setting<std::string>* needed[] = {&ibbs.Area, &ibbs.Address, &ibbs.Uplink, &ibbs.Outbound, &ibbs.Inbound};
    const char* names[] = {"Area", "Address", "Uplink", "Outbound", "Inbound"};
    bool anySet = false;
    std::string lacking;
    for (size_t i = 0; i < std::size(needed); ++i) {
      if (!needed[i]->Value.empty()) {
        anySet = true;
      } else {
        lacking += (lacking.empty() ? "" : ", ") + std::string(names[i]);
      }
    }
    if (anySet && !lacking.empty()) {
      Warn(firstLineOf_[SectionIndex("InterBBS")],
           "[InterBBS] has no " + lacking + "; the board takes no part in InterBBS");
    }
  }

  QuorvSettings& settings_;
  std::string folder_;
  std::string name_;
  int firstLineOf_[std::size(kSections)] = {};
  size_t warningsLeftOut_ = 0;
};

}  // namespace

std::string SettingsPathFor(std::string_view configPath) {
  // Without a current folder the name stays relative, as the door's own lookups do.
  std::string folder = FolderPart(AbsolutePath(HostPath(configPath)));
  if (folder.empty()) return HostPath(kSettingsFileName);
  return HostPath((folder == "/" ? folder : folder + "/") + kSettingsFileName);
}

QuorvSettings ReadSettingsFile(const std::string& path) {
  QuorvSettings settings;
  settings.Path = path;
  std::string tail = "; every setting is its default";
  // Non-blocking, so that a FIFO planted in its place cannot hold the door at its start.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) settings.Warnings.push_back(path + ": cannot be opened (" + std::strerror(errno) + ")" + tail);
    return settings;
  }
  struct stat st;
  std::string bytes;
  std::string fault;
  if (::fstat(fd, &st) != 0) {
    fault = std::string("cannot be read (") + std::strerror(errno) + ")";
  } else if (!S_ISREG(st.st_mode)) {
    fault = std::string("is ") + KindOfFile(st.st_mode) + ", not a file";
  } else if (std::string error = ReadWhole(fd, bytes); !error.empty()) {
    fault = "cannot be read (" + error + ")";
  } else if (bytes.size() > static_cast<size_t>(kMaxSettingsFileBytes)) {
    fault = "is larger than " + std::to_string(kMaxSettingsFileBytes / 1024) + " KiB";
  }
  ::close(fd);
  if (!fault.empty()) {
    settings.Warnings.push_back(path + ": " + fault + tail);
    return settings;
  }
  settings.Read = true;
  Reader(settings).Read(bytes);
  return settings;
}

QuorvSettings ReadSettingsBeside(std::string_view configPath) { return ReadSettingsFile(SettingsPathFor(configPath)); }

bool InterBbsJoined(const InterBbsSettings& interBbs) {
  return !interBbs.Area.Value.empty() && !interBbs.Address.Value.empty() && !interBbs.Uplink.Value.empty() &&
         !interBbs.Outbound.Value.empty() && !interBbs.Inbound.Value.empty();
}

std::vector<std::string> SettingsInForce(const QuorvSettings& settings) {
  std::string name = FileNamePart(settings.Path);
  if (name.empty()) name = kSettingsFileName;
  std::vector<std::string> lines;
  for (const Row& row : kRows) {
    // The rows' fields are only read here.
    Field field = row.Of(const_cast<QuorvSettings&>(settings));
    int line = std::visit([](auto* setting) { return setting->Line; }, field);
    lines.push_back(std::string("[") + row.Section + "] " + row.Key + " = " + ShownValue(row, field) +
                    (line ? " (from " + name + " line " + std::to_string(line) + ")" : " (default)"));
  }
  return lines;
}

}  // namespace settings
