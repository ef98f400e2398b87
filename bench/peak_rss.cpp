// Runs a program and writes the peak resident memory of its whole run, in kB, to a file:
//   peak_rss OUTPUT PROGRAM [ARGUMENTS...]
// The kernel keeps the peak of a process across exec, so a sampler can miss the moment and
// a child of a large parent (a Python harness) starts with the parent's peak; this small
// program forks the one it measures and reads the peak when it is reaped (wait4's ru_maxrss),
// so the figure is the program's own, taken over every moment of its run. The child starts
// as a copy of this program, so this program's own peak (written beside, as floor; it is
// linked statically to keep it small) is the least the figure can be.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: peak_rss OUTPUT PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 1;
  long floor = -1;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmHWM: %ld", &floor) == 1) break;
    }
    std::fclose(status);
  }
  if (FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "peak_kb=%ld floor_kb=%ld\n", usage.ru_maxrss, floor);
    std::fclose(out);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
