// The floor for keystroke-to-echo: a bare TCP echo server in C's terms. It listens on a
// loopback port (printed on standard output), takes one connection and sends back each byte
// it receives, sleeping in recv(2) between keys as the door sleeps in poll(2).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "bench/loopback_listener.h"

int main() {
  sockaddr_in address;
  int listener = ListenOnLoopback(&address);
  if (listener < 0) {
    perror("echo_server");
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  int connection = accept(listener, nullptr, nullptr);
  if (connection < 0) {
    perror("echo_server: accept");
    return 1;
  }
  int on = 1;
  setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  char buffer[4096];
  for (;;) {
    ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    for (ssize_t sent = 0; sent < got;) {
      ssize_t n = send(connection, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
      if (n <= 0) return 1;
      sent += n;
    }
  }
  close(connection);
  close(listener);
  return 0;
}
