// quorv.ini: the optional settings beside the configuration file for what the original door
// never had (authors on the wall, limits, art, exports, InterBBS). A missing file is the
// original door exactly (art files the sysop puts in the start-up folder aside), so every
// default below leaves the door as it was. A file with faults is never a refusal: each
// fault is one warning and the setting keeps its default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace settings {

// The name looked for beside the configuration (letter case ignored, as the door's names).
inline constexpr const char* kSettingsFileName = "quorv.ini";
// A settings file is a page of text; anything bigger is a mistake, not settings.
inline constexpr long kMaxSettingsFileBytes = 64 * 1024;
// The longest line libinih takes whole (its INI_MAX_LINE less the line end).
inline constexpr size_t kMaxSettingsLine = 199;
// Warnings kept; one more line then says how many were left out.
inline constexpr size_t kMaxSettingsWarnings = 100;
// An FTN packet's password field is 8 bytes.
inline constexpr size_t kMaxPacketPassword = 8;

// One setting's value and where it came from: Line 0 is the default, else the line of
// quorv.ini that set it.
template <typename T>
struct Setting {
  T Value{};
  int Line = 0;
};

struct WallSettings {
  Setting<bool> ShowAuthors{false};  // each quote's author beside it
  Setting<int> AuthorColour{3};      // the authors' PC colour, 0-15 (cyan)
};

// A caller is the author and board the drop file names; a day is the board's local day.
struct LimitsSettings {
  Setting<int> PerCallerPerDay{0};  // quotes one caller may leave in a day; 0: no limit
  Setting<int> PerCallerOnWall{0};  // most of the wall's lines one caller may hold at once; 0: no limit
  Setting<bool> NoRepeats{false};   // refuse a quote already on the wall, letter case and runs of blanks aside
  Setting<bool> SysopExempt{true};  // a local /L sysop logon is held to none of the above
};

// The sysop's own header and footer around the wall's quote rows.
struct ArtSettings {
  Setting<std::string> Header;  // "": the start-up folder's quorvhdr.ans if present
  Setting<std::string> Footer;  // "": the start-up folder's quorvftr.ans if present
};

struct ExportSettings {
  Setting<std::string> Json;  // the wall written as JSON after each change; "": none
  Setting<std::string> Html;  // the wall written as an HTML page; "": none
};

struct InterBbsSettings {
  Setting<std::string> Area;                 // the echo tag; "": the board has not joined
  Setting<std::string> Address;              // the door's FTN address, as written
  Setting<std::string> Uplink;               // the tosser's FTN address, as written
  Setting<std::string> Password;             // the link's packet password; never shown
  Setting<std::string> Outbound;             // where the door leaves its packets (the tosser's inbound)
  Setting<std::string> Inbound;              // where the tosser leaves mail for the door
  Setting<std::string> Source;               // the board name sent; "": the configuration's BBS name
  Setting<std::string> Origin;               // the origin line's text; "": the board name sent
  Setting<std::vector<std::string>> Ignore;  // boards whose quotes are not taken
  int SectionLine = 0;                       // where [InterBBS] first begins; 0: the file has none
};

// A value the file gave that was not taken (its setting kept its default): the doctor names it
// beside the check it spoils, not only among the warnings.
struct RefusedValue {
  std::string Section;  // as kRows spell it: "InterBBS"
  std::string Key;      // "Area"
  int Line = 0;
  std::string Why;      // "\"FSX DAT\" is not an area tag (...)"
};

struct QuorvSettings {
  std::string Path;   // the file looked for (absolute)
  bool Read = false;  // it was there and was read
  WallSettings Wall;
  LimitsSettings Limits;
  ArtSettings Art;
  ExportSettings Export;
  InterBbsSettings InterBbs;
  // Each one line naming the file, the line and what was wrong; never the password.
  std::vector<std::string> Warnings;
  std::vector<RefusedValue> Refused;  // bad values, in the file's order
};

// The settings file beside a configuration as the door is given it (DOS spelling taken):
// quorv.ini in the configuration's folder, made absolute.
std::string SettingsPathFor(std::string_view configPath);

// Reads the file at path; a missing file gives every default and no warning.
QuorvSettings ReadSettingsFile(const std::string& path);
// ReadSettingsFile(SettingsPathFor(configPath)).
QuorvSettings ReadSettingsBeside(std::string_view configPath);

// Whether the board takes part in InterBBS: every setting a packet needs is there.
bool InterBbsJoined(const InterBbsSettings& interBbs);

// Every setting in force, one line each, in the file's order of sections:
// "[Wall] ShowAuthors = yes (from quorv.ini line 3)", "[Limits] NoRepeats = no (default)".
// The password shows as set or unset.
std::vector<std::string> SettingsInForce(const QuorvSettings& settings);

}  // namespace settings
