// quorv.ini: files in a real folder, and the settings in force and the warnings they give.
#include "settings/quorv_ini.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using settings::QuorvSettings;
using settings::ReadSettingsFile;
using settings::SettingsInForce;
using testsupport::TempFolder;
using testsupport::WriteFile;

// The text with "{dir}" standing for the test's folder and "{up}" for the folder above it.
std::string InFolder(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  for (size_t at; (at = text.find("{up}")) != std::string::npos;) {
    text.replace(at, 4, std::filesystem::path(dir).parent_path().string());
  }
  return text;
}

// The warnings with the file's path cut from their front ("line 3: ...").
std::vector<std::string> Warnings(const QuorvSettings& read) {
  std::vector<std::string> shown;
  for (const std::string& warning : read.Warnings) {
    EXPECT_EQ(warning.rfind(read.Path, 0), 0u) << warning;
    shown.push_back(warning.substr(std::min(warning.size(), read.Path.size() + 1)));
  }
  return shown;
}

bool Lists(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const std::vector<std::string> kDefaults = {
    "[Wall] ShowAuthors = no (default)",
    "[Wall] AuthorColour = 3 (default)",
    "[Limits] PerCallerPerDay = none (default)",
    "[Limits] PerCallerOnWall = none (default)",
    "[Limits] NoRepeats = no (default)",
    "[Limits] SysopExempt = yes (default)",
    "[Art] Header = the start-up folder's quorvhdr.ans if present (default)",
    "[Art] Footer = the start-up folder's quorvftr.ans if present (default)",
    "[Export] Json = none (default)",
    "[Export] Html = none (default)",
    "[InterBBS] Area = none (default)",
    "[InterBBS] Address = none (default)",
    "[InterBBS] Uplink = none (default)",
    "[InterBBS] Password = unset (default)",
    "[InterBBS] Outbound = none (default)",
    "[InterBBS] Inbound = none (default)",
    "[InterBBS] Source = the configuration's BBS name (default)",
    "[InterBBS] Origin = the board name sent (default)",
    "[InterBBS] Ignore = none (default)",
};

TEST(SettingsFile, MissingIsEveryDefaultAndNoWarning) {
  TempFolder dir("settings");
  QuorvSettings read = ReadSettingsFile(dir / "quorv.ini");
  EXPECT_FALSE(read.Read);
  EXPECT_TRUE(read.Warnings.empty());
  EXPECT_EQ(SettingsInForce(read), kDefaults);
  EXPECT_FALSE(settings::InterBbsJoined(read.InterBbs));
  // No limit binds and the built-in rows or the start-up folder's art are drawn.
  EXPECT_EQ(read.Limits.PerCallerPerDay.Value, 0);
  EXPECT_EQ(read.Limits.PerCallerOnWall.Value, 0);
  EXPECT_FALSE(read.Limits.NoRepeats.Value);
  EXPECT_TRUE(read.Limits.SysopExempt.Value);
  EXPECT_EQ(read.Art.Header.Value, "");
  EXPECT_EQ(read.Art.Footer.Value, "");
}

TEST(SettingsFile, EachValueGoodOrBadGivesItsSettingOrOneWarning) {
  struct Case {
    const char* file;
    std::vector<std::string> inForce;   // lines the listing must hold
    std::vector<std::string> warnings;  // all the warnings, the path cut off
  } cases[] = {
      // Booleans, in any letter case.
      {"[Wall]\nShowAuthors = YES\n", {"[Wall] ShowAuthors = yes (from quorv.ini line 2)"}, {}},
      {"[Wall]\nShowAuthors=On\n", {"[Wall] ShowAuthors = yes (from quorv.ini line 2)"}, {}},
      {"[Wall]\nShowAuthors = true\n", {"[Wall] ShowAuthors = yes (from quorv.ini line 2)"}, {}},
      {"[Wall]\nShowAuthors = 1\n", {"[Wall] ShowAuthors = yes (from quorv.ini line 2)"}, {}},
      {"[Wall]\nShowAuthors = off\n", {"[Wall] ShowAuthors = no (from quorv.ini line 2)"}, {}},
      {"[Wall]\nShowAuthors = False\n", {"[Wall] ShowAuthors = no (from quorv.ini line 2)"}, {}},
      {"[Wall]\nShowAuthors = 0\n", {"[Wall] ShowAuthors = no (from quorv.ini line 2)"}, {}},
      {"[Wall]\nShowAuthors = maybe\n",
       {"[Wall] ShowAuthors = no (default)"},
       {"line 2: [Wall] ShowAuthors: \"maybe\" is not yes or no (yes/no, true/false, on/off, 1/0); the default stays"}},
      {"[Wall]\nShowAuthors =\n",
       {"[Wall] ShowAuthors = no (default)"},
       {"line 2: [Wall] ShowAuthors: \"\" is not yes or no (yes/no, true/false, on/off, 1/0); the default stays"}},
      // Whole numbers and their ranges.
      {"[Wall]\nAuthorColour = 15\n", {"[Wall] AuthorColour = 15 (from quorv.ini line 2)"}, {}},
      {"[Wall]\nAuthorColour = 0\n", {"[Wall] AuthorColour = 0 (from quorv.ini line 2)"}, {}},
      {"[Wall]\nAuthorColour = 16\n",
       {"[Wall] AuthorColour = 3 (default)"},
       {"line 2: [Wall] AuthorColour: \"16\" is outside 0 to 15; the default stays"}},
      {"[Wall]\nAuthorColour = -1\n",
       {},
       {"line 2: [Wall] AuthorColour: \"-1\" is outside 0 to 15; the default stays"}},
      // A day's quotes: 0 is no limit, as is the key's absence.
      {"[Limits]\nPerCallerPerDay = +5\n", {"[Limits] PerCallerPerDay = 5 (from quorv.ini line 2)"}, {}},
      {"[Limits]\nPerCallerPerDay = 1\n", {"[Limits] PerCallerPerDay = 1 (from quorv.ini line 2)"}, {}},
      {"[Limits]\nPerCallerPerDay = 1000\n", {"[Limits] PerCallerPerDay = 1000 (from quorv.ini line 2)"}, {}},
      {"[Limits]\nPerCallerPerDay = 0\n", {"[Limits] PerCallerPerDay = none (from quorv.ini line 2)"}, {}},
      {"[Limits]\nPerCallerPerDay = 1001\n",
       {"[Limits] PerCallerPerDay = none (default)"},
       {"line 2: [Limits] PerCallerPerDay: \"1001\" is outside 0 to 1000; the default stays"}},
      {"[Limits]\nPerCallerPerDay = -1\n",
       {"[Limits] PerCallerPerDay = none (default)"},
       {"line 2: [Limits] PerCallerPerDay: \"-1\" is outside 0 to 1000; the default stays"}},
      {"[Limits]\nPerCallerPerDay = 99999999999999999999\n",
       {"[Limits] PerCallerPerDay = none (default)"},
       {"line 2: [Limits] PerCallerPerDay: \"99999999999999999999\" is outside 0 to 1000; the default stays"}},
      {"[Limits]\nPerCallerPerDay = 3x\n",
       {"[Limits] PerCallerPerDay = none (default)"},
       {"line 2: [Limits] PerCallerPerDay: \"3x\" is not a whole number (0 to 1000); the default stays"}},
      {"[Limits]\nPerCallerPerDay = ten\n",
       {},
       {"line 2: [Limits] PerCallerPerDay: \"ten\" is not a whole number (0 to 1000); the default stays"}},
      {"[Limits]\nPerCallerPerDay =\n",
       {"[Limits] PerCallerPerDay = none (default)"},
       {"line 2: [Limits] PerCallerPerDay: \"\" is not a whole number (0 to 1000); the default stays"}},
      // Lines held at once: one to all fourteen.
      {"[Limits]\nPerCallerOnWall = 1\n", {"[Limits] PerCallerOnWall = 1 (from quorv.ini line 2)"}, {}},
      {"[Limits]\nPerCallerOnWall = 14\n", {"[Limits] PerCallerOnWall = 14 (from quorv.ini line 2)"}, {}},
      {"[Limits]\nPerCallerOnWall = 0\n",
       {"[Limits] PerCallerOnWall = none (default)"},
       {"line 2: [Limits] PerCallerOnWall: \"0\" is outside 1 to 14; the default stays"}},
      {"[Limits]\nPerCallerOnWall = 15\n",
       {"[Limits] PerCallerOnWall = none (default)"},
       {"line 2: [Limits] PerCallerOnWall: \"15\" is outside 1 to 14; the default stays"}},
      {"[Limits]\nPerCallerOnWall = two\n",
       {"[Limits] PerCallerOnWall = none (default)"},
       {"line 2: [Limits] PerCallerOnWall: \"two\" is not a whole number (1 to 14); the default stays"}},
      // The limits' switches; SysopExempt's default is yes, so "no" and a bad value show it.
      {"[Limits]\nNoRepeats = yes\n", {"[Limits] NoRepeats = yes (from quorv.ini line 2)"}, {}},
      {"[Limits]\nNoRepeats = off\n", {"[Limits] NoRepeats = no (from quorv.ini line 2)"}, {}},
      {"[Limits]\nNoRepeats = always\n",
       {"[Limits] NoRepeats = no (default)"},
       {"line 2: [Limits] NoRepeats: \"always\" is not yes or no (yes/no, true/false, on/off, 1/0); the default "
        "stays"}},
      {"[Limits]\nSysopExempt = no\n", {"[Limits] SysopExempt = no (from quorv.ini line 2)"}, {}},
      {"[Limits]\nSysopExempt = 0\n", {"[Limits] SysopExempt = no (from quorv.ini line 2)"}, {}},
      {"[Limits]\nSysopExempt = Yes\n", {"[Limits] SysopExempt = yes (from quorv.ini line 2)"}, {}},
      {"[Limits]\nSysopExempt = nope\n",
       {"[Limits] SysopExempt = yes (default)"},
       {"line 2: [Limits] SysopExempt: \"nope\" is not yes or no (yes/no, true/false, on/off, 1/0); the default "
        "stays"}},
      // Paths: relative ones from the file's folder, the door's DOS spelling taken.
      {"[Art]\nHeader = art/hdr.ans\n", {"[Art] Header = {dir}/art/hdr.ans (from quorv.ini line 2)"}, {}},
      {"[Art]\nHeader = ../elsewhere/./hdr.ans\n",
       {"[Art] Header = {up}/elsewhere/hdr.ans (from quorv.ini line 2)"},
       {}},
      {"[Art]\nHeader = /srv/art/top.ans\n", {"[Art] Header = /srv/art/top.ans (from quorv.ini line 2)"}, {}},
      {"[Art]\nHeader =\n",
       {"[Art] Header = the start-up folder's quorvhdr.ans if present (from quorv.ini line 2)"},
       {}},
      {"[Art]\nFooter = ART\\FOOT.ANS\n", {"[Art] Footer = {dir}/ART/FOOT.ANS (from quorv.ini line 2)"}, {}},
      {"[Art]\nFooter = C:\\BBS\\QUORVFTR.ANS\n", {"[Art] Footer = /BBS/QUORVFTR.ANS (from quorv.ini line 2)"}, {}},
      {"[Art]\nFooter =\n",
       {"[Art] Footer = the start-up folder's quorvftr.ans if present (from quorv.ini line 2)"},
       {}},
      {"[Export]\nJson = /srv/www/wall.json\n", {"[Export] Json = /srv/www/wall.json (from quorv.ini line 2)"}, {}},
      {"[Export]\nHtml = C:\\WWW\\WALL.HTM\n", {"[Export] Html = /WWW/WALL.HTM (from quorv.ini line 2)"}, {}},
      {"[InterBBS]\nOutbound = out\\packets\n",
       {"[InterBBS] Outbound = {dir}/out/packets (from quorv.ini line 2)"},
       {}},
      {"[Export]\nJson =\n", {"[Export] Json = none (from quorv.ini line 2)"}, {}},
      // Area tags.
      {"[InterBBS]\nArea = FSX_DAT\n", {"[InterBBS] Area = FSX_DAT (from quorv.ini line 2)"}, {}},
      {"[InterBBS]\nArea = my-league.1!\n", {"[InterBBS] Area = my-league.1! (from quorv.ini line 2)"}, {}},
      {"[InterBBS]\nArea = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
       {"[InterBBS] Area = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA (from quorv.ini line 2)"},
       {}},
      {"[InterBBS]\nArea = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
       {"[InterBBS] Area = none (default)"},
       {"line 2: [InterBBS] Area: \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\" is longer than an area tag's 35 characters; "
        "the default stays"}},
      {"[InterBBS]\nArea = FSX DAT\n",
       {"[InterBBS] Area = none (default)"},
       {"line 2: [InterBBS] Area: \"FSX DAT\" is not an area tag (letters, digits and _-.! only); the default stays"}},
      // Texts and lists, as written; an inline comment is a ";" after a blank.
      {"[InterBBS]\nAddress = 2:999/1.1\n", {"[InterBBS] Address = 2:999/1.1 (from quorv.ini line 2)"}, {}},
      {"[InterBBS]\nSource =  The Board #1 ; our name\n",
       {"[InterBBS] Source = The Board #1 (from quorv.ini line 2)"},
       {}},
      {"[InterBBS]\nOrigin = Home;of the wall\n", {"[InterBBS] Origin = Home;of the wall (from quorv.ini line 2)"}, {}},
      {"[InterBBS]\nIgnore = Spam BBS, ,Other Board ,\n",
       {"[InterBBS] Ignore = Spam BBS, Other Board (from quorv.ini line 2)"},
       {}},
      {"[InterBBS]\nSource = \x1B[2Jevil\n", {"[InterBBS] Source = \\x1B[2Jevil (from quorv.ini line 2)"}, {}},
  };
  for (const Case& c : cases) {
    TempFolder dir("settings");
    WriteFile(dir / "quorv.ini", c.file);
    QuorvSettings read = ReadSettingsFile(dir / "quorv.ini");
    EXPECT_TRUE(read.Read);
    std::vector<std::string> inForce = SettingsInForce(read);
    for (const std::string& line : c.inForce) EXPECT_TRUE(Lists(inForce, InFolder(line, dir.Path()))) << c.file << line;
    // A lone [InterBBS] key also says what the board lacks to join; that has a test of its own.
    std::vector<std::string> warnings = Warnings(read);
    std::erase_if(warnings,
                  [](const std::string& w) { return w.find("takes no part in InterBBS") != std::string::npos; });
    EXPECT_EQ(warnings, c.warnings) << c.file;
  }
}

TEST(SettingsFile, NamesSectionsCommentsAndLineEndsAreReadAsAnIniFileHasThem) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> inForce;
    std::vector<std::string> warnings;
  } cases[] = {
      {"names in any case",
       "[wall]\nshowauthors = yes\n[LIMITS]\nPERCALLERPERDAY = 4\n[art]\nfooter = f.ans\n",
       {"[Wall] ShowAuthors = yes (from quorv.ini line 2)", "[Limits] PerCallerPerDay = 4 (from quorv.ini line 4)",
        "[Art] Footer = {dir}/f.ans (from quorv.ini line 6)"},
       {}},
      {"comments and blanks",
       "; the wall\n# also a comment\n\n[Wall]  ; shown\n  AuthorColour : 12\n",
       {"[Wall] AuthorColour = 12 (from quorv.ini line 5)"},
       {}},
      {"CR LF",
       "[Wall]\r\nShowAuthors = yes\r\nAuthorColour = 9\r\n",
       {"[Wall] ShowAuthors = yes (from quorv.ini line 2)", "[Wall] AuthorColour = 9 (from quorv.ini line 3)"},
       {}},
      {"CR alone",
       "[Wall]\rShowAuthors = yes\r\rAuthorColour = 9",
       {"[Wall] ShowAuthors = yes (from quorv.ini line 2)", "[Wall] AuthorColour = 9 (from quorv.ini line 4)"},
       {}},
      {"a UTF-8 mark",
       "\xEF\xBB\xBF[Wall]\nShowAuthors = yes\n",
       {"[Wall] ShowAuthors = yes (from quorv.ini line 2)"},
       {}},
      {"Ctrl-Z ends the text",
       "[Wall]\nShowAuthors = yes\n\x1A\nAuthorColour = 9\n",
       {"[Wall] ShowAuthors = yes (from quorv.ini line 2)", "[Wall] AuthorColour = 3 (default)"},
       {}},
      {"a section met twice",
       "[Art]\nHeader = h.ans\n[Limits]\nNoRepeats = yes\n[Art]\nFooter = f.ans\n",
       {"[Art] Header = {dir}/h.ans (from quorv.ini line 2)", "[Art] Footer = {dir}/f.ans (from quorv.ini line 6)"},
       {}},
      {"a key set twice",
       "[Wall]\nShowAuthors = yes\nShowAuthors = no\n",
       {"[Wall] ShowAuthors = no (from quorv.ini line 3)"},
       {"line 3: [Wall] ShowAuthors is set again (first on line 2); this line's value is used"}},
      {"a key set twice, badly",
       "[Wall]\nAuthorColour = 4\nAuthorColour = 40\n",
       {"[Wall] AuthorColour = 4 (from quorv.ini line 2)"},
       {"line 3: [Wall] AuthorColour is set again (first on line 2); this line's value is used",
        "line 3: [Wall] AuthorColour: \"40\" is outside 0 to 15; line 2's value stays"}},
      {"an unknown key",
       "[Wall]\nColor = 4\nShowAuthors = yes\n",
       {"[Wall] ShowAuthors = yes (from quorv.ini line 3)"},
       {"line 2: [Wall] Color is not a setting (Wall has ShowAuthors, AuthorColour); it is ignored"}},
      {"each section's keys named in the warning, and no key answering to a name near one",
       "[Limits]\nQuotesPerDay = 3\n[Wall]\nArt = t.ans\n[Art]\nTitle = t.ans\n",
       {"[Limits] PerCallerPerDay = none (default)",
        "[Art] Header = the start-up folder's quorvhdr.ans if present (default)"},
       {"line 2: [Limits] QuotesPerDay is not a setting (Limits has PerCallerPerDay, PerCallerOnWall, NoRepeats, "
        "SysopExempt); it is ignored",
        "line 4: [Wall] Art is not a setting (Wall has ShowAuthors, AuthorColour); it is ignored",
        "line 6: [Art] Title is not a setting (Art has Header, Footer); it is ignored"}},
      {"an unknown section, warned once",
       "[Extras]\nFoo = 1\nBar = 2\n[Wall]\nShowAuthors = yes\n",
       {"[Wall] ShowAuthors = yes (from quorv.ini line 5)"},
       {"line 1: [Extras] is not a section of quorv.ini (Wall, Limits, Art, Export, InterBBS); its settings are "
        "ignored"}},
      {"a known key in an unknown section",
       "[Walls]\nShowAuthors = yes\n",
       {"[Wall] ShowAuthors = no (default)"},
       {"line 1: [Walls] is not a section of quorv.ini (Wall, Limits, Art, Export, InterBBS); its settings are "
        "ignored"}},
      {"a key before any section",
       "ShowAuthors = yes\n[Wall]\n",
       {"[Wall] ShowAuthors = no (default)"},
       {"line 1: ShowAuthors comes before any [Section]; it is ignored"}},
      {"every line libinih cannot read, and the rest read on",
       "[Wall]\nShowAuthors yes\n[Limits\nNoRepeats = yes\n[Wall]\nAuthorColour = 2\njunk\n",
       {"[Wall] ShowAuthors = no (default)", "[Limits] NoRepeats = no (default)",
        "[Wall] AuthorColour = 2 (from quorv.ini line 6)"},
       {"line 2: not a setting (Key = value), a [Section] or a comment; the line is ignored",
        "line 3: not a setting (Key = value), a [Section] or a comment; the line is ignored",
        // the broken header left [Wall] in force
        "line 4: [Wall] NoRepeats is not a setting (Wall has ShowAuthors, AuthorColour); it is ignored",
        "line 7: not a setting (Key = value), a [Section] or a comment; the line is ignored"}},
      {"a line no longer than libinih's",
       "[InterBBS]\nSource = " + std::string(190, 'x') + "\n",
       {"[InterBBS] Source = " + std::string(190, 'x') + " (from quorv.ini line 2)"},
       {}},
      {"a line longer than libinih's",
       "[InterBBS]\nSource = " + std::string(191, 'x') + "\nArea = A\n",
       {"[InterBBS] Source = the configuration's BBS name (default)", "[InterBBS] Area = A (from quorv.ini line 3)"},
       {"line 2: longer than 199 characters; the line is ignored",
        "line 1: [InterBBS] has no Address, Uplink, Outbound, Inbound; the board takes no part in InterBBS"}},
      {"a NUL byte",
       std::string("[Wall]\nShowAuthors = yes") + '\0' + "no\n",
       {"[Wall] ShowAuthors = no (default)"},
       {"line 2: holds a NUL byte; the line is ignored"}},
  };
  for (const Case& c : cases) {
    TempFolder dir("settings");
    WriteFile(dir / "quorv.ini", c.file);
    QuorvSettings read = ReadSettingsFile(dir / "quorv.ini");
    std::vector<std::string> inForce = SettingsInForce(read);
    for (const std::string& line : c.inForce)
      EXPECT_TRUE(Lists(inForce, InFolder(line, dir.Path()))) << c.name << ": " << line;
    EXPECT_EQ(Warnings(read), c.warnings) << c.name;
  }
}

TEST(SettingsFile, TheBoardJoinsInterBbsOnlyWithEverythingAPacketNeeds) {
  const std::string full =
      "[InterBBS]\nArea = FSX_DAT\nAddress = 2:999/1.1\nUplink = 2:999/1\nPassword = secret\n"
      "Outbound = /var/spool/ftn/in\nInbound = door-in\nSource = Quorv Test\nOrigin = A wall\nIgnore = Spam BBS\n";
  TempFolder dir("settings");
  WriteFile(dir / "quorv.ini", full);
  QuorvSettings read = ReadSettingsFile(dir / "quorv.ini");
  EXPECT_TRUE(read.Warnings.empty()) << read.Warnings.front();
  EXPECT_TRUE(settings::InterBbsJoined(read.InterBbs));
  EXPECT_EQ(read.InterBbs.Password.Value, "secret");
  EXPECT_EQ(read.InterBbs.Inbound.Value, dir / "door-in");
  EXPECT_EQ(read.InterBbs.Ignore.Value, std::vector<std::string>{"Spam BBS"});
  EXPECT_EQ(read.InterBbs.Source.Line, 8);

  WriteFile(dir / "quorv.ini", "[Wall]\nShowAuthors = yes\n\n[InterBBS]\nArea = FSX_DAT\nPassword = secret\n");
  read = ReadSettingsFile(dir / "quorv.ini");
  EXPECT_FALSE(settings::InterBbsJoined(read.InterBbs));
  EXPECT_EQ(Warnings(read), std::vector<std::string>{"line 4: [InterBBS] has no Address, Uplink, Outbound, Inbound; "
                                                     "the board takes no part in InterBBS"});
  EXPECT_EQ(read.InterBbs.SectionLine, 4);  // the doctor names where the section begins

  // A value refused is kept with its key and line, for the doctor to name beside its check.
  WriteFile(dir / "quorv.ini", "[InterBBS]\nArea = FSX DAT\nArea = also bad\n[Wall]\nShowAuthors = maybe\n");
  read = ReadSettingsFile(dir / "quorv.ini");
  ASSERT_EQ(read.Refused.size(), 3u);
  EXPECT_EQ(read.Refused[1].Section, "InterBBS");
  EXPECT_EQ(read.Refused[1].Key, "Area");
  EXPECT_EQ(read.Refused[1].Line, 3);
  EXPECT_EQ(read.Refused[1].Why, "\"also bad\" is not an area tag (letters, digits and _-.! only)");
  EXPECT_EQ(read.Refused[2].Key, "ShowAuthors");

  WriteFile(dir / "quorv.ini", "[Wall]\nShowAuthors = yes\n");
  EXPECT_EQ(ReadSettingsFile(dir / "quorv.ini").InterBbs.SectionLine, 0);
}

TEST(SettingsFile, ThePasswordIsNeverShown) {
  // Each file holds the password in a way that gives a warning or a listing line.
  const char* files[] = {
      "[InterBBS]\nPassword = hunter2\n",
      "[InterBBS]\nPassword = hunter2hunter2\n",  // too long for a packet
      "[InterBBS]\nPassword hunter2\n",           // its "=" forgotten
      "[InterBBS]\nPassword = hunter2\nPassword = hunter2\n",
      "[InterBBS]\nPasword = hunter2\n",  // its key misspelt
      "[InterBBS\nPassword = hunter2\n",
  };
  for (const char* file : files) {
    TempFolder dir("settings");
    WriteFile(dir / "quorv.ini", file);
    QuorvSettings read = ReadSettingsFile(dir / "quorv.ini");
    std::vector<std::string> shown = SettingsInForce(read);
    shown.insert(shown.end(), read.Warnings.begin(), read.Warnings.end());
    for (const settings::RefusedValue& refused : read.Refused) shown.push_back(refused.Why);
    for (const std::string& line : shown) EXPECT_EQ(line.find("hunter"), std::string::npos) << file << line;
  }
  TempFolder dir("settings");
  WriteFile(dir / "quorv.ini", "[InterBBS]\nPassword = hunter2hunter2\n");
  QuorvSettings read = ReadSettingsFile(dir / "quorv.ini");
  EXPECT_EQ(Warnings(read), std::vector<std::string>{"line 2: [InterBBS] Password: longer than a packet password's 8 "
                                                     "characters; the default stays"});
  EXPECT_TRUE(Lists(SettingsInForce(read), "[InterBBS] Password = unset (default)"));
  WriteFile(dir / "quorv.ini", "[InterBBS]\nPassword = 12345678\n");
  read = ReadSettingsFile(dir / "quorv.ini");
  EXPECT_EQ(read.InterBbs.Password.Value, "12345678");
  EXPECT_TRUE(Lists(SettingsInForce(read), "[InterBBS] Password = set (from quorv.ini line 2)"));
}

TEST(SettingsFile, WhatIsNoPlainFileGivesOneWarningAndEveryDefault) {
  TempFolder dir("settings");
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir / "folder.ini").c_str(), 0755), 0);
  std::filesystem::create_symlink(dir / "loop.ini", dir / "loop.ini");
  WriteFile(dir / "big.ini", "[Wall]\nShowAuthors = yes\n" + std::string(64 * 1024, ';'));
  struct Case {
    std::string path;
    std::string warning;
  } cases[] = {
      // A FIFO with no writer would hold a blocking open for ever: this one returns.
      {dir / "fifo.ini", "is a FIFO, not a file; every setting is its default"},
      {dir / "folder.ini", "is a folder, not a file; every setting is its default"},
      {"/dev/zero", "is a device, not a file; every setting is its default"},
      {dir / "loop.ini", "cannot be opened (Too many levels of symbolic links); every setting is its default"},
      {dir / "big.ini", "is larger than 64 KiB; every setting is its default"},
  };
  for (const Case& c : cases) {
    QuorvSettings read = ReadSettingsFile(c.path);
    EXPECT_FALSE(read.Read) << c.path;
    EXPECT_EQ(read.Warnings, std::vector<std::string>{c.path + ": " + c.warning});
    EXPECT_EQ(SettingsInForce(read), kDefaults) << c.path;
  }
}

TEST(SettingsFile, AFileOfTheBoundsSizeIsRead) {
  TempFolder dir("settings");
  std::string head = "[Wall]\nShowAuthors = yes\n";
  WriteFile(dir / "quorv.ini", head + std::string(64 * 1024 - head.size(), '\n'));
  QuorvSettings read = ReadSettingsFile(dir / "quorv.ini");
  EXPECT_TRUE(read.Read);
  EXPECT_TRUE(read.Warnings.empty());
  EXPECT_TRUE(read.Wall.ShowAuthors.Value);
}

TEST(SettingsFile, AnUnreadableFileIsOneWarning) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempFolder dir("settings");
  WriteFile(dir / "quorv.ini", "[Wall]\nShowAuthors = yes\n");
  ASSERT_EQ(::chmod((dir / "quorv.ini").c_str(), 0), 0);
  QuorvSettings read = ReadSettingsFile(dir / "quorv.ini");
  EXPECT_EQ(read.Warnings,
            std::vector<std::string>{dir / "quorv.ini" +
                                     ": cannot be opened (Permission denied); every setting is its default"});
  EXPECT_FALSE(read.Wall.ShowAuthors.Value);
}

TEST(SettingsFile, ManyFaultsKeepTheFirstWarningsAndCountTheRest) {
  TempFolder dir("settings");
  std::string file = "[Wall]\n";
  for (size_t i = 0; i < settings::kMaxSettingsWarnings + 20; ++i) file += "junk\n";
  WriteFile(dir / "quorv.ini", file);
  QuorvSettings read = ReadSettingsFile(dir / "quorv.ini");
  ASSERT_EQ(read.Warnings.size(), settings::kMaxSettingsWarnings + 1);
  EXPECT_EQ(read.Warnings.front(),
            dir / "quorv.ini" + " line 2: not a setting (Key = value), a [Section] or a comment; the line is ignored");
  EXPECT_EQ(read.Warnings.back(), dir / "quorv.ini" + ": 20 more warnings left out");
}

TEST(SettingsPath, IsQuorvIniInTheConfigurationsFolder) {
  TempFolder dir("settings");
  ASSERT_EQ(::mkdir((dir / "door").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "caps").c_str(), 0755), 0);
  WriteFile(dir / "caps/QUORV.INI", "[Wall]\nShowAuthors = yes\n");
  std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string config;
    std::string settings;
  } cases[] = {
      {dir / "door/quorv.cfg", dir / "door/quorv.ini"},
      {dir / "door/../door/./QUORV.CFG", dir / "door/quorv.ini"},
      {"C:" + dir.Path() + "\\door\\QUORV.CFG", dir / "door/quorv.ini"},
      {dir / "caps/quorv.cfg", dir / "caps/QUORV.INI"},  // found whatever its letter case
      {"quorv.cfg", cwd + "/quorv.ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(settings::SettingsPathFor(c.config), c.settings) << c.config;
  EXPECT_TRUE(settings::ReadSettingsBeside(dir / "caps/quorv.cfg").Wall.ShowAuthors.Value);
}

}  // namespace
