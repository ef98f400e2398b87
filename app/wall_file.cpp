#include "app/wall_file.h"

#include "platform/dos.h"
#include "platform/textfile.h"

bool WallFileExists(const Text& name) {
  TextFile file;
  if (file.OpenRead(name) != 0) return false;
  file.Close();
  return true;
}

int ReadWallFile(const Text& name, WallLines& wall, bool* opened) {
  TextFile file;
  int error = file.OpenRead(name);
  if (opened) *opened = error == 0;
  if (error != 0) return error;
  for (int k = 1; k <= kQuoteCount; ++k) file.ReadLine(wall.line[k]);
  return file.Close();
}

int ChangeWallFile(const Text& name, const WallChange& change, const std::function<void(int error)>& written) {
  FileLock lock;
  int error = lock.Acquire(name);
  if (error != 0) return error;
  WallLines wall;
  // The lock created the file when it was missing: an empty file reads as an empty wall.
  bool opened = false;
  error = ReadWallFile(name, wall, &opened);
  if (opened && error != 0) return error;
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
