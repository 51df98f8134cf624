// The levelled logger: one line per message on standard error, headed by the
// local date and time, the source position of the statement that wrote it and
// the level's tag. The fatal level ends the process with status 1 at once.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace logger {

enum class Level { Warn, Fatal };

// Builds one levelled line: "YYYY/MM/DD HH:MM:SS.uuuuuu FILE:LINE: [Tag] msg",
// with a line feed added unless the message ends in one. `file` may be a full
// path; only its part after the last "/" is written. Pure, for tests.
std::string FormatLine(const struct tm& local, long micros, std::string_view file, int line,
                       Level level, std::string_view message);

// Writes the line for the current local time in one write under the logger's
// lock. At the fatal level the process then ends with status 1: nothing is
// flushed or closed first.
void Write(const char* file, int line, Level level, std::string_view message);
[[noreturn]] void WriteFatal(const char* file, int line, std::string_view message);

}  // namespace logger

// The source position is the statement that uses the macro.
#define LOG_WARN(msg) ::logger::Write(__FILE__, __LINE__, ::logger::Level::Warn, (msg))
#define LOG_FATAL(msg) ::logger::WriteFatal(__FILE__, __LINE__, (msg))
