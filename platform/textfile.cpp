#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "platform/pc/machine.h"

namespace {

constexpr int kCtrlZ = 0x1A;
constexpr int kNumberRunLimit = 32;

// A file to be read (or a record file) must be a regular file: a FIFO would block the open
// and every read, and a device such as /dev/zero never ends. It is opened without blocking
// and anything else is refused as access denied, as a directory is.
int OpenHost(const Text& name, int flags, bool regularOnly, std::string* hostPath = nullptr) {
  std::string path = HostPath(name.View());
  if (hostPath) *hostPath = path;
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (regularOnly) flags |= O_NONBLOCK;
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) break;
    // A signal that ends the program ends it here, not after the retry.
    pc::Boundary();
  }
  if (fd >= 0) {
    struct stat st;
    bool refused = ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode));
    if (refused) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    if (regularOnly) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

int TextFile::OpenRead(const Text& name) {
  if (fd_ >= 0) Close();
  error_ = 0;
  writing_ = false;
  ended_ = false;
  length_ = 0;
  position_ = 0;
  fd_ = OpenHost(name, O_RDONLY, true);
  if (fd_ < 0) return DosErrorFromErrno(errno);
  return 0;
}

int TextFile::Create(const Text& name) {
  if (fd_ >= 0) Close();
  fd_ = OpenHost(name, O_WRONLY | O_CREAT | O_TRUNC, false);
  error_ = 0;
  writing_ = true;
  length_ = 0;
  if (fd_ < 0) return DosErrorFromErrno(errno);
  return 0;
}

int TextFile::CreateReplacing(const Text& name) {
  if (fd_ >= 0) Close();
  error_ = 0;
  writing_ = true;
  length_ = 0;
  finalPath_ = HostPath(name.View());
  if (finalPath_.empty()) return kDosFileNotFound;
  tempPath_ = finalPath_ + ".XXXXXX";
  std::string pattern = tempPath_;
  fd_ = ::mkstemp(pattern.data());
  if (fd_ < 0) {
    tempPath_.clear();
    return DosErrorFromErrno(errno);
  }
  tempPath_ = pattern;
  // Keep the permissions a plain create would give.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  if (::stat(finalPath_.c_str(), &st) == 0) ::fchmod(fd_, st.st_mode & 07777);
  else ::fchmod(fd_, 0666 & ~mask);
  return 0;
}

bool TextFile::Fill() {
  if (ended_ || fd_ < 0 || writing_) return false;
  ssize_t n;
  for (;;) {
    n = ::read(fd_, buffer_, sizeof buffer_);
    if (n >= 0 || errno != EINTR) break;
    pc::Boundary();
  }
  if (n < 0) {
    Fail(kDosDiskReadError);
    ended_ = true;
    return false;
  }
  if (n == 0) {
    ended_ = true;
    return false;
  }
  length_ = static_cast<int>(n);
  position_ = 0;
  return true;
}

int TextFile::Peek() {
  if (position_ >= length_ && !Fill()) return -1;
  int c = static_cast<uint8_t>(buffer_[position_]);
  if (c == kCtrlZ) {
    ended_ = true;
    length_ = position_;
    return -1;
  }
  return c;
}

bool TextFile::AtEnd() {
  if (fd_ < 0 || writing_) return true;
  return Peek() < 0;
}

void TextFile::SkipLine() {
  if (error_ != 0) return;
  for (;;) {
    int c = Peek();
    if (c < 0) return;
    Advance();
    if (c == '\n') return;
    if (c == '\r') {
      if (Peek() == '\n') Advance();
      return;
    }
  }
}

void TextFile::ReadLine(Text& text) {
  text.Clear();
  if (error_ != 0 || fd_ < 0 || writing_) return;
  for (;;) {
    int c = Peek();
    if (c < 0) return;
    if (c == '\r' || c == '\n') {
      SkipLine();
      return;
    }
    text.Append(static_cast<char>(c));  // past 255 the text stays cut, the line is passed over
    Advance();
  }
}

bool TextFile::ReadNumber(int32_t& value) {
  value = 0;
  if (error_ != 0 || fd_ < 0 || writing_) return error_ == 0;
  int c;
  while ((c = Peek()) >= 0 && c <= 0x20) Advance();
  if (c < 0) return true;  // the end before any run: 0, no failure
  char run[kNumberRunLimit];
  int length = 0;
  while ((c = Peek()) > 0x20) {
    if (length < kNumberRunLimit) run[length++] = static_cast<char>(c);
    Advance();
  }
  bool ok = ParseInt32(std::string_view(run, static_cast<size_t>(length)), value);
  SkipLine();
  if (!ok) {
    value = 0;
    Fail(kDosInvalidNumericFormat);
  }
  return ok;
}

void TextFile::Write(std::string_view bytes) {
  if (fd_ < 0 || !writing_) {
    Fail(kDosFileNotOpenForOutput);
    return;
  }
  while (!bytes.empty()) {
    if (length_ == static_cast<int>(sizeof buffer_) && FlushOutput() != 0) return;
    size_t room = sizeof buffer_ - static_cast<size_t>(length_);
    size_t n = bytes.size() < room ? bytes.size() : room;
    std::memcpy(buffer_ + length_, bytes.data(), n);
    length_ += static_cast<int>(n);
    bytes.remove_prefix(n);
  }
}

void TextFile::Write(const Text& text) { Write(text.View()); }
void TextFile::WriteLine(const Text& text) {
  Write(text.View());
  WriteLineEnd();
}
void TextFile::WriteLineEnd() { Write(std::string_view("\r\n", 2)); }

int TextFile::FlushOutput() {
  int written = 0;
  while (written < length_) {
    ssize_t n = ::write(fd_, buffer_ + written, static_cast<size_t>(length_ - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? DosErrorFromErrno(errno) : kDosDiskWriteError;
      if (code == kDosOk || code == kDosAccessDenied) code = kDosDiskWriteError;
      Fail(errno == ENOSPC ? kDosDiskWriteError : code);
      length_ = 0;
      return error_;
    }
    written += static_cast<int>(n);
  }
  length_ = 0;
  return 0;
}

int TextFile::Close() {
  if (fd_ < 0) return error_ != 0 ? error_ : kDosFileNotOpen;
  if (writing_) {
    if (error_ == 0) FlushOutput();
    if (error_ == 0 && !tempPath_.empty() && ::fsync(fd_) != 0) Fail(kDosDiskWriteError);
  }
  if (::close(fd_) != 0 && error_ == 0 && writing_) Fail(kDosDiskWriteError);
  fd_ = -1;
  if (!tempPath_.empty()) {
    if (error_ == 0 && ::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
      Fail(DosErrorFromErrno(errno));
    }
    if (error_ != 0) ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  int result = error_;
  writing_ = false;
  ended_ = false;
  length_ = 0;
  position_ = 0;
  return result;
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RecordFile::Open(const Text& name, int recordSize) {
  if (fd_ >= 0) Close();
  recordSize_ = recordSize;
  position_ = 0;
  fd_ = OpenHost(name, O_RDWR, true);
  if (fd_ < 0) return DosErrorFromErrno(errno);
  return 0;
}

int RecordFile::Seek(int64_t recordIndex) {
  if (fd_ < 0) return kDosFileNotOpen;
  if (recordIndex < 0) return kDosDiskReadError;
  position_ = recordIndex * recordSize_;
  return 0;
}

int RecordFile::Read(uint8_t* record) {
  if (fd_ < 0) return kDosFileNotOpen;
  int got = 0;
  while (got < recordSize_) {
    ssize_t n = ::pread(fd_, record + got, static_cast<size_t>(recordSize_ - got), position_ + got);
    if (n < 0 && errno == EINTR) {
      pc::Boundary();
      continue;
    }
    if (n < 0) return kDosDiskReadError;
    if (n == 0) return kDosDiskReadError;  // the record does not lie whole in the file
    got += static_cast<int>(n);
  }
  position_ += recordSize_;
  return 0;
}

int RecordFile::Close() {
  if (fd_ < 0) return kDosFileNotOpen;
  int result = ::close(fd_) == 0 ? 0 : kDosDiskReadError;
  fd_ = -1;
  return result;
}

int FileLock::Acquire(const Text& name) {
  Release();
  std::string path = HostPath(name.View());
  if (path.empty()) return kDosFileNotFound;
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return DosErrorFromErrno(errno);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int code = DosErrorFromErrno(errno);
        ::close(fd);
        return code;
      }
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      return 0;
    }
    ::close(fd);  // replaced while we waited: lock the new one
  }
}

void FileLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
