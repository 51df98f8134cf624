// Measures the time from exec of the server to its first answered request:
// forks, execs the command given, and polls 127.0.0.1:3333 with a GET of
// the icon until a whole answer arrives. Prints microseconds, then kills it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  const char req[] = "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n";
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3333);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, req, sizeof req - 1, 0) > 0) {
      char buf[4096];
      ssize_t r = recv(fd, buf, sizeof buf, 0);
      if (r > 12 && std::string(buf, 12) == "HTTP/1.1 200") {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        std::printf("%lld\n", static_cast<long long>(us));
        close(fd);
        break;
      }
    }
    close(fd);
    // Leave the starting server the core between tries.
    usleep(50);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return 0;
}
