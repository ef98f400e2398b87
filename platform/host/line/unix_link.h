// A Unix socket line: the door connects to a stream socket the BBS listens on, named by its
// path (`connect:/PATH`). The connected socket is a descriptor wire (descriptor_wire.h),
// closed at the end and never shut down, as every socket line is.
#pragma once

#include <memory>
#include <string>

#include "platform/host/line/link.h"
#include "platform/host/line/tcp_link.h"

namespace host {

// Connects to the stream socket at path (at start-up), giving up after timeoutMillis or as
// soon as stopWaiting (may be null) says so. nullptr with *error set on failure
// ("cannot connect to /bbs/wwivexec.sock (No such file or directory)").
std::unique_ptr<Link> ConnectUnix(const std::string& path, std::string* error,
                                  bool (*stopWaiting)() = nullptr, int timeoutMillis = kConnectTimeoutMillis);

}  // namespace host
