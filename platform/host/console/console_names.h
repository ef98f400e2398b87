// The sysop console's names, which the door that serves a console and quorvsysop that looks
// for it must agree on: the run folder, the socket's name (made by the door, read by the
// client) and the Unix address of a socket's path.
//
// Folder: $QUORV_RUN_DIR, else $XDG_RUNTIME_DIR/quorv, else /tmp/quorv-<uid>. Socket:
// node<N>.sock, or node<N>-<pid>.sock for a door that found the node's name held; the lock
// beside it, node<N>.sock.lock, is no socket's name.
#pragma once

#include <sys/un.h>

#include <functional>
#include <string>

namespace host {

// The run folder from the environment (getenv-like lookup), as described above.
std::string ConsoleRunDirectory(const std::function<const char*(const char*)>& getEnv, unsigned uid);

namespace console {

// The node's own socket in a run folder, and a door's own where a live door holds that one.
std::string NodeSocketPath(const std::string& folder, int node);
std::string OwnSocketPath(const std::string& folder, int node, long pid);
// The lock a folder's doors take to judge and bind a node's name.
std::string SocketLockPath(const std::string& socketPath);

// Whether a folder entry's name is a console socket's ("node" ... ".sock").
bool IsSocketName(const std::string& name);
// The node a socket's name (or path) gives, node<N>.sock or node<N>-<pid>.sock, or -1.
long NodeOfSocket(const std::string& path);

// The Unix-domain address of path; false when the path does not fit one.
bool FillUnixAddress(const std::string& path, sockaddr_un& address);

}  // namespace console
}  // namespace host
