// The least a program can do: start, write one byte to standard output, end. Its start-up is
// the floor the door's start-up is compared with.
#include <unistd.h>

int main() {
  const char byte = '.';
  return write(STDOUT_FILENO, &byte, 1) == 1 ? 0 : 1;
}
