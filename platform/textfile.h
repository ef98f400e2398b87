// Text files and record files, read and written by one set of rules for every reader of the
// system (quote file, configuration, drop files, installer).
//
// Reading a text file:
// - a line ends at CR (an LF right after it belongs to the line end), or at a lone LF;
// - Ctrl-Z (0x1A) ends the file, as does the physical end;
// - a text read takes at most 255 characters and passes over the rest of the line;
// - a number read passes over bytes 0x00-0x20 (not Ctrl-Z), takes the run up to the next
//   such byte (at most its first 32 characters), converts it as a 32-bit integer and passes
//   over the rest of the line; at the end of the file it gives 0 without failing;
// - reading at or past the end gives empty text and 0 without failing;
// - once a read has failed, later reads do nothing and give empty text or 0 (the failure
//   stays until the file is closed, and Close reports it).
// Written lines end in CR LF.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/text.h"

class FileLock;

// The host path name stands for with symbolic links in its last part followed, as a save
// and a lock follow them (a dangling link gives the name it points at). 0 or a DOS error.
int ResolveLinks(const Text& name, std::string& hostPath);
// The same for a host path, in place: 0 or an errno.
int FollowHostLinks(std::string& path);

// The pieces of a replace for another writer of whole files (the wall's exports):
// a new file for a pattern ending in XXXXXX, never an existing one or a link's target, 0600
// (its descriptor, or -1 with errno set);
int CreateTemporaryFile(std::string& pattern);
// the old file's owner where allowed, its group and mode given to the new one (false when the
// group or mode cannot be given, errno set);
bool GiveOwnershipOf(int fd, const struct stat& old);
// a completed rename made to survive a crash where the folder can be synced (0, or a DOS error
// for an I/O error).
int SyncFolderOf(const std::string& path);

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Each returns 0 or a DOS error number.
  int OpenRead(const Text& name);
  // Reads the file name stands for as a save and a lock find it: links in its last part are
  // followed once (ResolveLinks) and the file itself is opened without following a link, so
  // a link put in its place meanwhile is refused rather than read.
  int OpenReadResolved(const Text& name);
  // Reads the file a lock holds, from its start, through the lock's own descriptor.
  int OpenRead(const FileLock& lock);
  // Creates the file anew (an existing one is truncated).
  int Create(const Text& name);
  // Replaces the file name stands for. A symbolic link is followed to the file it names (a
  // dangling one to the file it would name), and stays a link. The new contents go to a
  // temporary file beside that file, given the old file's group and mode (and its owner
  // where permitted), which Close renames over it: a failure or a kill while writing leaves
  // the previous file whole. Where no such temporary file can be made (a folder the program
  // may not write) or the old group cannot be given, the existing file is rewritten in place
  // instead. Temporary files of killed saves older than a few minutes are removed first.
  int CreateReplacing(const Text& name);
  // The same for the file a lock holds, as the lock found it (links are followed once).
  int CreateReplacing(const FileLock& lock);
  // Closes; returns the first error of the file's life (0 when none).
  int Close();

  bool IsOpen() const { return fd_ >= 0; }
  // The sticky error of a failed read or write (0 when none).
  int Error() const { return error_; }

  void ReadLine(Text& text);
  // A number read; false (value 0) when the run is not a number, which fails the file.
  bool ReadNumber(int32_t& value);
  void SkipLine();
  // At the end of the file (physical end or Ctrl-Z).
  bool AtEnd();

  void Write(const Text& text);
  void Write(std::string_view bytes);
  void Write(const char* bytes) { Write(std::string_view(bytes)); }
  void Write(const std::string& bytes) { Write(std::string_view(bytes)); }
  void WriteLine(const Text& text);
  void WriteLineEnd();

 private:
  void StartReading();  // closes what is open and readies the state for a read
  int Peek();  // next byte, -1 at the end (Ctrl-Z included); sets error on a read failure
  void Advance() { ++position_; }
  bool Fill();
  int FlushOutput();
  int CreateReplacingHost(const std::string& path);
  int OpenInPlace(const std::string& path);
  void Fail(int code) {
    if (error_ == 0) error_ = code;
  }

  int fd_ = -1;
  bool writing_ = false;
  int error_ = 0;
  bool ended_ = false;
  std::string finalPath_;  // for CreateReplacing
  std::string tempPath_;
  bool inPlace_ = false;  // CreateReplacing rewrites the file itself
  int64_t written_ = 0;
  // A drop file, the configuration and a whole wall fit: one read or write each, and a text
  // file on the stack costs a page less.
  char buffer_[1024];
  int length_ = 0;
  int position_ = 0;
};

// A file of fixed-size records, opened for reading and writing (so a file that cannot be
// written does not open). A record that does not lie whole inside the file fails the read.
class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  int Open(const Text& name, int recordSize);  // 0 or a DOS error number
  int Seek(int64_t recordIndex);               // 0 or a DOS error number
  int Read(uint8_t* record);                   // one record at the current position
  int Close();

 private:
  int fd_ = -1;
  int recordSize_ = 0;
  int64_t position_ = 0;
};

// 0 when a save could write name now (CreateReplacing under a FileLock): a file that is
// there opens for reading and writing; one that is not yet can be made in its folder. Links
// are followed as a save follows them, and nothing is created or changed. Else a DOS error
// number. *hostFile (may be null) gets the file's host path, links followed; *there (may be
// null) whether the file is there now.
int CheckWritable(const Text& name, std::string* hostFile = nullptr, bool* there = nullptr);

// Whether another program holds a lock on the file at hostPath now (a link there is not
// followed): a save would wait for it. The file is not changed; a missing one is not held.
bool FileLockedNow(const std::string& hostPath);

// What a lock's wait does while another program holds the lock: called before each new try,
// it may sleep a little, watch for whatever should end the wait (and end the program), and
// returns false to give up.
using LockBusy = std::function<bool()>;

// An exclusive lock on a file that other programs replace by renaming over it (the quote
// wall on a multi-node BBS). Acquire follows a symbolic link to the file it names (the usual
// way several node folders share one wall), creates that file when missing (a dangling
// link's target included), waits for the lock, and makes sure the lock is on the file that
// path names now, not on one renamed away meanwhile. Only a regular file is locked, and it
// is opened without following a link: links are followed once, on purpose, before.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // 0 or a DOS error number. Without busy the wait lasts until the other program lets go (a
  // signal that ends the program ends it); with it, busy is asked while the lock is held
  // elsewhere, and its false ends the wait with kDosAccessDenied.
  int Acquire(const Text& name, const LockBusy& busy = nullptr);
  void Release();
  // The host path of the locked file, links followed (empty when none is held).
  const std::string& HostFile() const { return path_; }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};
