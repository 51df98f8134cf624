// Downloads PATH from 127.0.0.1:PORT on CONNS keep-alive connections at
// once, ROUNDS times on each, and prints the body bytes received and the
// seconds taken: "BYTES SECONDS". With FILE, every body is also compared
// with that file's bytes. Any answer that is not a 200 with its whole body
// ends the run with a message and a non-zero exit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each thread runs Run on its own connection: it sends the same GET each round, reads until the
// blank line, takes Content-Length, then reads exactly that many body bytes, comparing them with
// the mapped file when one is given. Threads share two atomics: failed, which stops the rounds of
// every thread and keeps main from printing, and received, the sum of body bytes. main maps the
// file, starts one thread per connection, joins them all and times the whole span.
std::atomic<bool> failed{false};
std::atomic<unsigned long long> received{0};

// exchange returns the old value, so only the first failure prints; later callers find true and
// stay silent.
void Fail(const char* what) {
  if (!failed.exchange(true)) std::fprintf(stderr, "download: %s\n", what);
}

void Run(int port, const std::string& path, int rounds, const char* want, size_t want_size) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail("connect");
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<char> buf(1 << 20);
  // Every thread checks failed before each round, so one failure ends the others at their next
  // round.
  for (int r = 0; r < rounds && !failed; ++r) {
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) return Fail("send");
    std::string head;
    size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      // Bytes past the blank line are body bytes and stay in head, to be taken out as early below.
      ssize_t n = recv(fd, buf.data(), 4096, 0);
      if (n <= 0) return Fail("closed inside the head");
      head.append(buf.data(), size_t(n));
    }
    if (head.compare(0, 12, "HTTP/1.1 200") != 0) return Fail("status not 200");
    size_t cl = head.find("\r\nContent-Length: ");
    if (cl == std::string::npos) cl = head.find("\r\ncontent-length: ");
    // A match found past end lies in the body, not in the head, so it is not taken as the header.
    if (cl == std::string::npos || cl > end) return Fail("no Content-Length");
    // 18 skips the 2 bytes of the line end and the 16 of "Content-Length: ", landing on the
    // digits.
    size_t length = std::strtoull(head.c_str() + cl + 18, nullptr, 10);
    if (want != nullptr && length != want_size) return Fail("length differs from the file");
    // Body bytes that came with the head.
    std::string early = head.substr(end + 4);
    size_t done = early.size();
    if (want != nullptr && std::memcmp(early.data(), want, early.size()) != 0)
      return Fail("bytes differ");
    while (done < length) {
      // Never asks past this body's end, so no byte of the next answer is taken; at most 1 MiB per
      // recv.
      size_t ask = std::min(buf.size(), length - done);
      ssize_t n = recv(fd, buf.data(), ask, 0);
      if (n <= 0) return Fail("closed inside the body");
      if (want != nullptr && std::memcmp(buf.data(), want + done, size_t(n)) != 0)
        return Fail("bytes differ");
      done += size_t(n);
    }
    // Only bodies read whole are counted.
    received += done;
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: download PORT PATH CONNS ROUNDS [FILE]\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  std::string path = argv[2];
  int conns = std::atoi(argv[3]);
  int rounds = std::atoi(argv[4]);
  const char* want = nullptr;
  size_t want_size = 0;
  if (argc > 5) {
    int f = open(argv[5], O_RDONLY);
    struct stat st;
    if (f < 0 || fstat(f, &st) != 0) {
      std::perror(argv[5]);
      return 2;
    }
    want_size = size_t(st.st_size);
    void* m = mmap(nullptr, want_size, PROT_READ, MAP_PRIVATE, f, 0);
    if (m == MAP_FAILED) {
      std::perror("mmap");
      return 2;
    }
    want = static_cast<const char*>(m);
  }
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < conns; ++i) threads.emplace_back(Run, port, path, rounds, want, want_size);
  for (std::thread& t : threads) t.join();
  // The span includes connecting and starting the threads, not only the transfers.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) return 1;
  std::printf("%llu %.3f\n", received.load(), secs);
  return 0;
}
