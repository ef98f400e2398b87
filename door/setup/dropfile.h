// What the eight drop-file readers share: the existence test, the reading procedure of the
// text drop files with the line helpers their tables are written in, and the messages.
//
// Reading procedure of a text drop file:
//   1. the existence test (FileExists) fails  -> the not-found message, end;
//   2. the open fails                         -> the opening message, end;
//   3. every line of the reader's table is read in order, each field assigned at once;
//   4. the close; if any read or the close failed -> the reading message, end.
// A failed read is sticky: later reads give empty text and 0, and the failure is reported
// once, after the last line of the table. Every message goes through DoorFatal.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"
#include "platform/textfile.h"

// DataPath as the messages show it: the host's path, as given (DOS spelling made a path).
Text ShownPath();

// A drop file named on the command line (--drop FILE, its folder in DataPath): the reader
// reads it in place of its own name (DORINFO3.DEF rather than DORINFO1.DEF), and its
// messages name it. Empty: every reader reads its own file.
extern Text NamedDropFile;
// The name a reader's messages show for its drop file: the named file's name as given, or
// the reader's own.
Text ShownName(const char* ownName);
// The drop file start-up read (its host path) and its kind ("DOOR.SYS"), for the log.
extern Text DropFileRead;
extern const char* DropFileKind;

// Each message names the file the door looked at: ShownPath() then shownName.
// "■ ERROR: <path>/<FILE> not found!"
Text NotFoundMessage(const Text& shownName);
// Why fileName failed the existence test: the not-found message when it is not there, else
// the opening message with the reason ("(File access denied: it must be readable and
// writable)").
Text ExistenceMessage(const Text& fileName, const Text& shownName);
// "■ ERROR opening file:  <path><FILE>!" (two spaces after the colon)
Text OpeningMessage(const Text& shownName);
// "■ ERROR reading from file: <path><FILE>!" (DOOR.SYS and DORINFO1.DEF word theirs apart)
Text ReadingMessage(const Text& shownName);

// Whole-text number: leading blanks passed over, the rest exactly an integer; anything else,
// an empty text included, is 0.
int32_t WholeTextNumber(const Text& text);

// Kept in 16 bits as a drop-file field is: the low 16 bits, two's complement.
inline int16_t Low16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// A time left kept in 16 bits: BBSes write times beyond them ("unlimited", or seconds where
// minutes belong), which must stay the longest time rather than wrap into a negative or tiny
// one that ends the door at once.
inline int16_t SaturatedTime(int32_t value) {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

// One text drop file being read by its table.
class DropFile {
 public:
  // Steps 1 and 2: existence test and open of DataPath + fileName (or of NamedDropFile);
  // each failure ends the program with its message (the file named in capitals, as
  // shownName).
  void Open(const char* fileName, const char* shownName) { Open(fileName, fileName, shownName); }
  void Open(const char* existName, const char* openName, const char* shownName);

  // Text read: the line up to its end, at most 255 characters, unchanged.
  Text Line();
  // Skips count lines.
  void Skip(int count = 1);
  // Number read (see platform/textfile.h); a run that is not a number fails the file.
  int32_t Number();
  // A number read kept in 16 bits: the low 16 bits, two's complement.
  int16_t Number16() { return Low16(Number()); }
  // A number read that is a time left: kept within 16 bits by SaturatedTime.
  int16_t Minutes() { return SaturatedTime(Number()); }
  // Port digit: the fourth character of the line alone, a digit giving 0-9, anything else
  // (a shorter line included) 0.
  int16_t PortDigit();
  // Equality test: the whole line equals literal, same length and bytes.
  bool LineIs(const char* literal);
  // Whole-line number: the line read as text and converted whole; never fails the file.
  int32_t WholeLineNumber() { return WholeTextNumber(Line()); }
  // A number read that also takes a run ending in a dot and digits ("2259.58"), dropping
  // the fraction. Some BBSes write a time left in seconds so; nothing else is allowed.
  int32_t NumberDroppingFraction();
  // A number read that also takes one word in its place, as wordValue (WWIV writes "KB" for
  // the rate of a logon at its own keyboard).
  int32_t NumberOrWord(const char* word, int32_t wordValue);

  // Step 4: closes; false when a read or the close failed (the caller ends the program with
  // its reading message, made only then).
  [[nodiscard]] bool Close();

 private:
  bool Failed() const { return failed_ || file_.Error() != 0; }
  // The next run as a number read finds it, read line by line into line; false at the end
  // or after a failure.
  bool NextRun(Text& line, std::string_view& run);
  // The run as a whole number; anything else fails the file.
  int32_t RunNumber(std::string_view run);

  TextFile file_;
  bool failed_ = false;  // a failure the text file itself did not see (the fraction form)
};

