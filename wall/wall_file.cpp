#include "wall/wall_file.h"

#include "platform/dos.h"
#include "platform/textfile.h"

namespace {
int ReadLines(TextFile& file, WallLines& wall) {
  for (int k = 1; k <= kQuoteCount; ++k) file.ReadLine(wall.line[k]);
  return file.Close();
}
}  // namespace

bool WallFileExists(const Text& name) {
  TextFile file;
  if (file.OpenReadResolved(name) != 0) return false;
  file.Close();
  return true;
}

int ReadWallFile(const Text& name, WallLines& wall, bool* opened) {
  TextFile file;
  int error = file.OpenReadResolved(name);
  if (opened) *opened = error == 0;
  if (error != 0) return error;
  return ReadLines(file, wall);
}

int ChangeWallFile(const Text& name, const WallChange& change, const std::function<void(int error)>& written,
                   const LockBusy& busy) {
  FileLock lock;
  int error = lock.Acquire(name, busy);
  if (error != 0) return error;
  WallLines wall;
  // The file the lock holds, not the name again: a link put there meanwhile is not read.
  // The lock created the file when it was missing: an empty file reads as an empty wall.
  TextFile file;
  error = file.OpenRead(lock);
  if (error == 0) error = ReadLines(file, wall);
  if (error != 0) return error;
  if (!change(wall, lock.HostFile())) return 0;
  error = file.CreateReplacing(lock);
  if (error != 0) return error;
  for (int k = 1; k <= kQuoteCount; ++k) file.WriteLine(wall.line[k]);
  error = file.Close();
  if (written) written(error);
  return error;
}

std::string WallFolder(const Text& name) {
  std::string path;
  if (ResolveLinks(name, path) != 0) path = HostPath(name.View());
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
