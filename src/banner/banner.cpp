// The start-up banner: eight box lines of 54 columns, values with dot
// leaders, the address texts centred, colour codes around the values.
#include "banner/banner.h"

#include "term/colour.h"
#include "term/output.h"

namespace banner {

namespace {

// The server's own name and version.
constexpr std::string_view kServerName = "linkpage v" LP_VERSION;
// Centring counts columns; the name is ASCII, so its length is its width.
static_assert([] {
  for (char c : kServerName)
    if (static_cast<unsigned char>(c) >= 0x80 || c < 0x20) return false;
  return true;
}());

constexpr std::string_view kScheme = "http";
constexpr std::string_view kProcesses = "1";
constexpr std::string_view kPrefork = "Disabled";

constexpr size_t kInside = 51;   // columns between the borders
constexpr size_t kContent = 49;  // centred content: the inside less a space each side
constexpr size_t kHandlersWidth = 14;
constexpr size_t kProcessesWidth = 12;
constexpr size_t kPreforkWidth = 14;
constexpr size_t kPidWidth = 14;

constexpr std::string_view kHorizontal = "─";
constexpr std::string_view kVertical = "│";
constexpr std::string_view kTopLeft = "┌";
constexpr std::string_view kTopRight = "┐";
constexpr std::string_view kBottomLeft = "└";
constexpr std::string_view kBottomRight = "┘";

std::string Border(std::string_view left, std::string_view right) {
  std::string s = " ";
  s.append(left);
  for (size_t i = 0; i < kInside; ++i) s.append(kHorizontal);
  s.append(right);
  return s;
}

// Dots for what the text falls short of `width`, a space, the text.
std::string ValueField(std::string_view text, size_t width, bool coloured) {
  std::string s(text.size() < width ? width - text.size() : 0, '.');
  s.push_back(' ');
  if (coloured) s.append(term::Cyan);
  s.append(text);
  if (coloured) s.append(term::Black);
  return s;
}

size_t Pad(size_t length) {
  size_t pad = length < kContent ? (kContent - length) / 2 : 0;
  return pad < 1 ? 1 : pad;
}

std::string CentredAddress(std::string_view text) {
  size_t pad = Pad(text.size());
  std::string s(pad, ' ');
  s.append(text).append(pad, ' ');
  if (2 * pad + text.size() < kContent) s.push_back(' ');
  return s;
}

std::string CentredName(std::string_view text) {
  size_t width = text.size();
  size_t pad = Pad(width);
  std::string s(pad, ' ');
  s.append(term::Cyan).append(text).append(term::Black).append(pad, ' ');
  if (width % 2 == 0 && width < 59) s.push_back(' ');
  return s;
}

std::string Framed(std::string_view content) {
  std::string s = " ";
  s.append(kVertical).append(" ").append(content).append(" ").append(kVertical);
  return s;
}

}  // namespace

std::string Text(const Info& info) {
  std::string address;
  address.append(kScheme).append("://127.0.0.1:").append(info.port);
  std::string bound;
  bound.append("(bound on host ")
      .append(info.host)
      .append(" and port ")
      .append(info.port)
      .append(")");

  std::string handlers = "Handlers " +
                         ValueField(std::to_string(info.handlers), kHandlersWidth, true) +
                         "  Processes " + ValueField(kProcesses, kProcessesWidth, true);
  std::string prefork = "Prefork ." + ValueField(kPrefork, kPreforkWidth, false) + "  PID ...." +
                        ValueField(std::to_string(info.pid), kPidWidth, true);

  const std::string lines[] = {
      std::string(term::Black) + Border(kTopLeft, kTopRight),
      Framed(CentredName(kServerName)),
      Framed(CentredAddress(address)),
      Framed(CentredAddress(bound)),
      " " + std::string(kVertical) + std::string(kInside, ' ') + std::string(kVertical),
      Framed(handlers),
      Framed(prefork),
      Border(kBottomLeft, kBottomRight) + std::string(term::Reset),
  };
  std::string text = "\n";
  for (const std::string& line : lines) text.append(term::Black).append(line).append(" \n");
  text.push_back('\n');
  return text;
}

void Print(const Info& info) {
  // The colour switch is applied afresh for the banner.
  term::Output out = term::StdoutOutput();
  (void)term::Write(out, Text(info));
}

}  // namespace banner
