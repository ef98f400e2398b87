// A file another program reads while this one rewrites it (the wall's exports, which a web
// server serves): replaced in one rename, so a reader sees the old file or the new, whole.
#pragma once

#include <string>
#include <string_view>

// Replaces the file at path (a host path) with contents. Symbolic links in its last part are
// followed, so a link into the web server's folder stays a link. The contents go to a new
// temporary file beside the real file (path.tmp-XXXXXX, made with O_EXCL, so never an
// existing file or a link's target), written whole and synced, then renamed over it. The
// new file gets the old one's owner where permitted, its group and its mode, so the sysop's
// choice of who may read it holds; a file made new is 0644, readable by the web server's
// user whatever the umask. Temporary files of killed writers older than a few minutes are
// removed first.
// False with why (a sentence for the log) when nothing was replaced: the old file, if any,
// is then untouched and no temporary file is left. A file this program may not write, or
// whose group it cannot give, is not replaced.
bool ReplaceExportFile(const std::string& path, std::string_view contents, std::string& why);
