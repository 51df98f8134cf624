// Support for end-to-end tests: start the real server binary inside this
// test process's private network namespace and speak raw HTTP to it over
// loopback. Each test binary enters its own namespace in main(), so tests
// run in parallel although the port is always 3333; when not run as root it
// enters a user namespace with it, so that no test run needs root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {

// The server under test (the static release binary, or a sanitizer build).
std::string ServerBinary();

struct Exit {
  bool exited = false;  // false: ended by a signal (or still running)
  int code = -1;
  int signal = 0;
};

struct Options {
  std::vector<std::string> args;  // behind argument zero
  std::vector<std::string> env;   // "NAME=value"; PATH is always set
  std::string argv0;              // default: the binary's path
  std::string cwd;                // default: a fresh temporary folder
  bool stdout_pty = false;        // stdout a pseudo-terminal instead of a pipe
  bool wait_listening = true;     // wait until port 3333 accepts
  long nofile = 0;                // if > 0: soft and hard limit on open files
  std::vector<int> closed;        // standard descriptors the server starts without
  long nproc = 0;                 // if > 0: the same for processes and threads
  long address_space = 0;         // if > 0: the same for address space, in bytes
  long stack = 0;                 // if > 0: the same for a stack, in bytes
  // If > 0: the server runs as this user and group id, with no other groups.
  // The limit on processes counts per user, so each case takes its own id.
  uid_t uid = 0;
};

class Server {
 public:
  static std::unique_ptr<Server> Start(const Options& options);
  // Writes `yaml` as a link file in a fresh folder and starts the server with
  // "-linkfile" naming it (further options as given).
  static std::unique_ptr<Server> WithLinks(std::string_view yaml, Options options = {});
  ~Server();

  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  // Everything written so far. A thread reads both streams as they arrive,
  // so a server that logs a lot never blocks on a full pipe.
  std::string Stdout();
  std::string Stderr();
  // Waits until the process ends (or the time is up) and collects its output.
  Exit Wait(int timeout_ms = 5000);
  bool Running();
  void Kill(int sig);
  // Closes the harness's end of the stdout terminal: from then on every
  // write the server makes to its stdout fails.
  void HangUpTerminal();
  // Waits until stdout holds `n` more lines than `since` characters in.
  std::string WaitStdoutLines(size_t n, int timeout_ms = 3000);

 private:
  void ReadStreams();
  void PullLocked();
  void StopReading();
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, pty_slave_ = -1;
  std::mutex mutex_;
  std::string out_text_, err_text_, dir_;
  bool out_open_ = true, err_open_ = true, streams_closed_ = false;
  std::thread reader_;
  bool reaped_ = false;
  Exit exit_;
};

// A fresh temporary folder, removed at process exit.
std::string TempDir();
void WriteFile(const std::string& path, std::string_view content);

// A link file with one entry per URL, texts "link 0", "link 1" and so on;
// each URL double-quoted, so that any byte (control bytes included) reaches
// the link list unchanged.
std::string LinkFile(const std::vector<std::string>& urls);

// A connection to port 3333 on 127.0.0.1 (or ::1): the descriptor, or -1.
int Connect(bool ipv6 = false);
// A connection whose receive buffer is `bytes`, set before it connects so
// that the window it offers stays that small.
int ConnectWithReceiveBuffer(int bytes);
bool SendAll(int fd, std::string_view bytes);
// Reads one answer: head up to the empty line, then Content-Length bytes of
// body unless `head_request`. Empty when nothing complete came in time.
std::string ReadAnswer(int fd, bool head_request = false, int timeout_ms = 5000);
// Reads until the peer closes or the time is up.
std::string ReadUntilClose(int fd, int timeout_ms = 5000);
// Reads whatever arrives within `ms`.
std::string ReadFor(int fd, int ms);
// Opens the FIFO's writing end without waiting for a reader (a reader is
// held just long enough for the open to succeed): the descriptor, or -1.
int SilentWriter(const std::string& fifo);
// True when the peer closed the connection (within `timeout_ms`).
bool PeerClosed(int fd, int timeout_ms = 2000);

// Sends `request` on a new connection and reads one answer.
std::string Exchange(std::string_view request, bool head_request = false);

// The number of descriptors process `pid` holds open.
size_t OpenDescriptors(pid_t pid);
// That number once it has stopped changing (for a server that just started).
size_t SettledDescriptors(pid_t pid);
// A field of /proc/PID/status in KiB (VmRSS, VmHWM), or -1 when it cannot be
// read.
long StatusKiB(pid_t pid, std::string_view field);

// Waits until the number is back to `idle`; returns the last number seen.
size_t WaitForDescriptors(pid_t pid, size_t idle, std::chrono::milliseconds within);

// "/" and the query-escaped URL, as the page writes it into an anchor.
// Written here again so that the server's own escaping is not trusted.
std::string LinkPath(std::string_view url);

// Replaces the value of every Date line with "<date>".
std::string MaskDate(std::string text);

}  // namespace e2e
