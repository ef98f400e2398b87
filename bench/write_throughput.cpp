// Output throughput to a caller on loopback TCP, in bytes per second:
//   door  DoorWrite of 255-byte texts through the door layer, the PC model's UART and the
//         host's TCP link (the caller's line wired as fd:N, as a BBS hands it down)
//   bare  write(2) of 255-byte chunks straight to the socket: the limit on this machine
// The writer is a child process; this process is the caller and drains the socket as fast as
// it can, counting bytes from the first to the end of the connection, so both writers are
// measured the same way, their final drain included.
// Usage: write_throughput [seconds] [door|bare]   (3 seconds, both writers by default)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/loopback_listener.h"
#include "door/door.h"
#include "platform/dos.h"
#include "platform/host/host.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChunk = 255;
double seconds = 3.0;

bool Elapsed(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count() >= seconds;
}

// A connected loopback TCP pair: [0] the writer's end, [1] the reader's.
bool ConnectedPair(int fds[2]) {
  sockaddr_in address;
  int listener = ListenOnLoopback(&address);
  if (listener < 0) return false;
  fds[1] = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fds[1], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  fds[0] = accept(listener, nullptr, nullptr);
  close(listener);
  return fds[0] >= 0;
}

void BareWriter(int fd) {
  char chunk[kChunk];
  std::memset(chunk, 'A', sizeof chunk);
  Clock::time_point start = Clock::now();
  do {
    for (int i = 0; i < 64; ++i) {
      if (send(fd, chunk, sizeof chunk, MSG_NOSIGNAL) != kChunk) std::_Exit(2);
    }
  } while (!Elapsed(start));
  close(fd);
  std::_Exit(0);
}

void DoorWriterBody() {
  DoorInit();
  Text text;
  for (int i = 0; i < kChunk; ++i) text.Append(static_cast<char>('A' + i % 26));
  Clock::time_point start = Clock::now();
  do {
    for (int i = 0; i < 16; ++i) DoorWrite(text);
  } while (!Elapsed(start));
  Halt(0);
}

// The door as a BBS starts it for a caller on COM1 at 38400 with ANSI: a configuration and a
// DOOR.SYS in a scratch directory, the line handed down as fd:N, no sysop screen.
void DoorWriter(int fd) {
  char directory[] = "/tmp/quorv_write_throughput.XXXXXX";
  if (!mkdtemp(directory)) std::_Exit(3);
  std::string config = std::string(directory) + "/quorv.cfg";
  std::string drop = std::string(directory) + "/DOOR.SYS";
  FILE* file = std::fopen(config.c_str(), "wb");
  std::fprintf(file, "GAP\r\n%s\r\nBench BBS\r\nSam Sysop\r\n0\r\n", directory);
  std::fclose(file);
  file = std::fopen(drop.c_str(), "wb");
  const char* lines[38] = {"COM1:", "38400", "", "1", "", "", "", "", "", "Bench Caller", "Springfield",
                           "", "", "", "100", "", "", "", "60", "GR"};
  for (const char* line : lines) std::fprintf(file, "%s\r\n", line ? line : "");
  std::fclose(file);
  std::string wiring = "fd:" + std::to_string(fd);
  setenv("QUORV_COM1", wiring.c_str(), 1);
  setenv("QUORV_SCREEN", "none", 1);
  unsetenv("QUORV_SCREEN_DUMP");
  char name[] = "write_throughput";
  char* argv[] = {name, config.data(), nullptr};
  HostStart(2, argv);
  int code = RunProgram(2, argv, DoorWriterBody);
  unlink(drop.c_str());
  unlink(config.c_str());
  rmdir(directory);
  std::_Exit(code);
}

// Keeps this process on the nth processor it may run on (from 0); nothing where there are
// not that many. The writer and the reader each get one of their own, the same two for both
// writers: left to the scheduler they shared a core in some runs and not in others, and the
// figures moved by half from run to run.
cpu_set_t allowed;  // the processors this program was given, read before any is chosen
bool allowedKnown = false;

void KeepToProcessor(int nth) {
  if (!allowedKnown || CPU_COUNT(&allowed) < 2) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed) || nth-- > 0) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    return;
  }
}

// Runs one writer in a child and drains its bytes; prints the figure.
bool Measure(const char* what, void (*writer)(int)) {
  int fds[2];
  if (!ConnectedPair(fds)) return false;
  pid_t child = fork();
  if (child == 0) {
    KeepToProcessor(0);
    close(fds[1]);
    writer(fds[0]);
  }
  KeepToProcessor(1);
  close(fds[0]);
  static char buffer[1 << 16];
  uint64_t total = 0;
  Clock::time_point first{};
  for (;;) {
    ssize_t n = read(fds[1], buffer, sizeof buffer);
    if (n <= 0) break;
    if (total == 0) first = Clock::now();
    total += static_cast<uint64_t>(n);
  }
  double took = std::chrono::duration<double>(Clock::now() - first).count();
  close(fds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || total == 0) {
    std::fprintf(stderr, "%s: the writer failed (status %d)\n", what, status);
    return false;
  }
  std::printf("%s bytes=%llu seconds=%.3f bytes_per_second=%.0f\n", what, static_cast<unsigned long long>(total),
              took, static_cast<double>(total) / took);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) seconds = std::atof(argv[1]);
  allowedKnown = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
  std::string only = argc > 2 ? argv[2] : "";
  bool ok = true;
  if (only.empty() || only == "bare") ok = Measure("bare_socket_write", BareWriter) && ok;
  if (only.empty() || only == "door") ok = Measure("door_write", DoorWriter) && ok;
  return ok ? 0 : 1;
}
