// The caller on the door's standard input and output.
#pragma once

#include <termios.h>

#include "platform/host/line/descriptor_wire.h"

namespace host {

// The caller on two descriptors, normally standard input and output. Non-socket descriptors
// are made non-blocking and a terminal on input is put in raw mode (every byte at once, no
// echo, no signals, no output processing); both are restored at Release. The descriptors
// themselves stay open. End of input is a hang-up.
class StdioWire final : public DescriptorWire {
 public:
  StdioWire(int readFd, int writeFd);
  void Release() override;

 private:
  int savedReadFlags_ = -1;
  int savedWriteFlags_ = -1;
  bool restoreTermios_ = false;
  termios savedTermios_{};
};

}  // namespace host
