#include "app/wall_file.h"

#include "platform/dos.h"
#include "platform/textfile.h"

bool WallFileExists(const Text& name) {
  TextFile file;
  if (file.OpenRead(name) != 0) return false;
  file.Close();
  return true;
}

namespace {
int ReadLines(TextFile& file, WallLines& wall) {
  for (int k = 1; k <= kQuoteCount; ++k) file.ReadLine(wall.line[k]);
  return file.Close();
}
}  // namespace

int ReadWallFile(const Text& name, WallLines& wall) {
  TextFile file;
  int error = file.OpenRead(name);
  if (error != 0) return error;
  return ReadLines(file, wall);
}

bool ReadWallFileIfThere(const Text& name, WallLines& wall, int& error) {
  TextFile file;
  error = 0;
  if (file.OpenRead(name) != 0) return false;
  error = ReadLines(file, wall);
  return true;
}

int ChangeWallFile(const Text& name, const WallChange& change, const std::function<void(int error)>& written) {
  FileLock lock;
  int error = lock.Acquire(name);
  if (error != 0) return error;
  WallLines wall;
  // The lock created the file when it was missing: an empty file reads as an empty wall.
  if (ReadWallFileIfThere(name, wall, error) && error != 0) return error;
  if (!change(wall, lock.HostFile())) return 0;
  TextFile file;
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
