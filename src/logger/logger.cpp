/*
 * Builds and writes levelled log lines. FormatLine turns a broken-down time and a message into one
 * text line, Write stamps it with the current local time and sends it to standard error, and the
 * fatal path ends the process afterwards. A single mutex orders writes from all threads.
 */
#include "logger/logger.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/write_all.h"

namespace logger {

namespace {

// Serializes writes so lines from different threads never interleave.
std::mutex write_mutex;

void Two(std::string& out, int v) {
  // Only the last two digits are written: 7 gives "07", 123 gives "23".
  out.push_back(char('0' + v / 10 % 10));
  out.push_back(char('0' + v % 10));
}

}  // namespace

std::string FormatLine(const struct tm& t, long micros, std::string_view file, int line,
                       Level level, std::string_view message) {
  std::string out;
  out.reserve(64 + message.size());
  int year = t.tm_year + 1900;
  // For 2024 this pushes '2' and '0', then Two writes "24".
  out.push_back(char('0' + year / 1000 % 10));
  out.push_back(char('0' + year / 100 % 10));
  Two(out, year % 100);
  out.push_back('/');
  Two(out, t.tm_mon + 1);
  out.push_back('/');
  Two(out, t.tm_mday);
  out.push_back(' ');
  Two(out, t.tm_hour);
  out.push_back(':');
  Two(out, t.tm_min);
  out.push_back(':');
  Two(out, t.tm_sec);
  out.push_back('.');
  // Six digits, zero-padded: 4207 micros gives "004207".
  for (long div = 100000; div > 0; div /= 10) out.push_back(char('0' + micros / div % 10));
  out.push_back(' ');
  // "src/a/b.cpp" becomes "b.cpp".
  if (size_t slash = file.rfind('/'); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  out.append(file).push_back(':');
  out.append(std::to_string(line)).append(": ");
  // Every level other than Fatal is tagged Warn.
  out.append(level == Level::Fatal ? "[Fatal] " : "[Warn] ");
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
  return out;
}

void Write(const char* file, int line, Level level, std::string_view message) {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm local;
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &local);
  // The line is built before the lock is taken, so the lock covers only the write.
  std::string text = FormatLine(local, long(tv.tv_usec), file, line, level, message);
  std::lock_guard<std::mutex> lock(write_mutex);
  // A line that cannot be written is lost without notice.
  base::WriteAll(STDERR_FILENO, text);
  // _exit skips atexit handlers and stdio flushing.
  if (level == Level::Fatal) ::_exit(1);
}

void WriteFatal(const char* file, int line, std::string_view message) {
  // The second _exit keeps the noreturn promise at the call site.
  Write(file, line, Level::Fatal, message);
  ::_exit(1);
}

}  // namespace logger
