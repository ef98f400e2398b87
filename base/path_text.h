// Host paths as text: what the programs need of a path's parts without the C++ library's
// filesystem code, which would weigh a tenth of the door.
#pragma once

#include <string>
#include <string_view>

// "a//b/./c/../d" → "a/b/d"; "" → "."; a leading "/" kept, ".." above it dropped, leading ".."
// of a relative path kept (as std::filesystem::path::lexically_normal, less its trailing "/").
std::string LexicallyNormal(std::string_view path);
// The folder part: "a/b/c" → "a/b", "c" → "", "/c" → "/".
std::string FolderPart(std::string_view path);
// The folder a path's file is in, to name another file there: as FolderPart, but "." for a
// bare name ("c" → ".").
std::string ContainingFolder(std::string_view path);
// The last part: "a/b/c" → "c".
std::string FileNamePart(std::string_view path);
// The current folder, or "" where it cannot be read (removed, or beyond PATH_MAX).
std::string CurrentFolder();
// path from the current folder when relative (as it is where the current folder cannot be
// read), normalised.
std::string AbsolutePath(std::string_view path);
