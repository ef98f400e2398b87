#include "door/setup/dropfile.h"

#include <string_view>

#include "door/door.h"
#include "door/setup/setup.h"

namespace {

constexpr int kNumberRunLimit = 32;

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool FileExists(const Text& name) {
  if (name.Empty()) return false;
  // Opening for reading and writing is the test: a file that cannot be written (read-only)
  // does not count as there. Nothing is read or written.
  RecordFile file;
  if (file.Open(name, 1) != 0) return false;
  file.Close();
  return true;
}

Text ShownPath() { return Text(HostPath(DoorState.DataPath.View())); }

Text NamedDropFile;
Text DropFileRead;
const char* DropFileKind = "";

Text ShownName(const char* ownName) { return NamedDropFile.Empty() ? Text(ownName) : NamedDropFile; }

namespace {
// The folder as the host finds it (a DOS drive dropped, "/" between), then the name.
Text ShownFile(const Text& shownName) { return ShownPath() + shownName; }
}  // namespace

Text NotFoundMessage(const Text& shownName) {
  return Text("\xFE ERROR: ") + ShownFile(shownName) + " not found!";
}

Text OpeningMessage(const Text& shownName) {
  return Text("\xFE ERROR opening file:  ") + ShownFile(shownName) + "!";
}

Text ReadingMessage(const Text& shownName) {
  return Text("\xFE ERROR reading from file: ") + ShownFile(shownName) + "!";
}

Text ExistenceMessage(const Text& fileName, const Text& shownName) {
  RecordFile file;
  int error = fileName.Empty() ? kDosFileNotFound : file.Open(fileName, 1);
  if (error == 0) file.Close();
  if (error == 0 || error == kDosFileNotFound || error == kDosPathNotFound) return NotFoundMessage(shownName);
  // There but not to be had: the real reason, never "not found".
  Text reason = DosErrorName(error);
  if (error == kDosAccessDenied) reason += ": the door needs a file it can read and write";
  return OpeningMessage(shownName) + " (" + reason + ")";
}

int32_t WholeTextNumber(const Text& text) {
  int32_t value = 0;
  if (!ParseInt32(text.View(), value)) return 0;
  return value;
}

void DropFile::Open(const char* existName, const char* openName, const char* shownName) {
  // The name is used whole: cutting it short could open another file than the one named.
  Text exist = NamedDropFile.Empty() ? Text(existName) : NamedDropFile;
  Text open = NamedDropFile.Empty() ? Text(openName) : NamedDropFile;
  // Found once (a search of its folder when its spelling differs), then opened as found.
  Text found = Text(HostPath((DoorState.DataPath + open).View()));
  Text existing = UpperText(exist) == UpperText(open) ? found : DoorState.DataPath + exist;
  if (!FileExists(existing)) DoorFatal(ExistenceMessage(existing, ShownName(shownName)));
  if (file_.OpenRead(found) != 0) DoorFatal(OpeningMessage(ShownName(shownName)));
  DropFileRead = found;
  failed_ = false;
}

Text DropFile::Line() {
  Text line;
  if (!Failed()) file_.ReadLine(line);
  return line;
}

void DropFile::Skip(int count) {
  for (int i = 0; i < count && !Failed(); ++i) file_.SkipLine();
}

int32_t DropFile::Number() {
  if (Failed()) return 0;
  int32_t value = 0;
  file_.ReadNumber(value);  // a failure stays in the file and is reported at the close
  return value;
}

int16_t DropFile::PortDigit() {
  uint8_t c = Line().At1(4);
  return (c >= '0' && c <= '9') ? static_cast<int16_t>(c - '0') : 0;
}

bool DropFile::LineIs(const char* literal) { return Line() == literal; }

bool DropFile::NextRun(Text& line, std::string_view& run) {
  // As a number read: blank lines and blanks are passed over, the run is the next word (at
  // most 32 characters) and the rest of its line is passed over. Taken line by line, so a
  // run that starts past the 255th character of its line is not seen.
  for (;;) {
    if (Failed() || file_.AtEnd()) return false;
    line = Line();
    if (Failed()) return false;
    int start = 0;
    while (start < line.Length() && line[start] <= 0x20) ++start;
    if (start == line.Length()) continue;
    int end = start;
    while (end < line.Length() && line[end] > 0x20) ++end;
    int length = end - start < kNumberRunLimit ? end - start : kNumberRunLimit;
    run = line.View().substr(static_cast<size_t>(start), static_cast<size_t>(length));
    return true;
  }
}

int32_t DropFile::RunNumber(std::string_view run) {
  int32_t value = 0;
  if (!ParseInt32(run, value)) {
    failed_ = true;
    return 0;
  }
  return value;
}

int32_t DropFile::NumberDroppingFraction() {
  Text line;
  std::string_view run;
  if (!NextRun(line, run)) return 0;
  size_t dot = run.find('.');
  if (dot != std::string_view::npos) {
    std::string_view whole = run.substr(0, dot);
    // Only a decimal number may carry a fraction, and only digits after the dot.
    if (!AllDigits(run.substr(dot + 1)) || whole.find('$') != std::string_view::npos) {
      failed_ = true;
      return 0;
    }
    run = whole;
  }
  return RunNumber(run);
}

int32_t DropFile::NumberOrWord(const char* word, int32_t wordValue) {
  Text line;
  std::string_view run;
  if (!NextRun(line, run)) return 0;
  if (run == word) return wordValue;
  return RunNumber(run);
}

bool DropFile::Close() {
  bool failed = Failed();
  if (file_.Close() != 0) failed = true;
  return !failed;
}
