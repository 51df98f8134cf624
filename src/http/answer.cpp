/*
 * Builds the wire text of HTTP answers. StatusText looks codes up in a fixed table, and
 * ReasonPhrase sits on top of it for the status line. AppendHead writes the whole header block of
 * a Response, and AppendOverLimitAnswer writes a complete fixed 503 reply. ErrorAnswer turns a
 * base::Error into status, type and body, which AppendHead later renders.
 */
#include "http/answer.h"

#include <string>

namespace http {

namespace {

struct StatusEntry {
  int code;
  const char* text;
};

// The 63 standard texts: the reason phrase of the status line and the
// standard body of a code.
constexpr StatusEntry kStatusTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
// Keeps the table at the count that the header promises.
static_assert(sizeof(kStatusTexts) / sizeof(kStatusTexts[0]) == 63);

constexpr std::string_view kDefaultType = "text/plain; charset=utf-8";

// Writes decimal digits from the buffer's end backwards. 503 stores '3', '0', '5' right to left.
// The do-while writes "0" for 0, and 24 bytes hold the 20 digits of the largest 64-bit value.
void AppendNumber(std::string& out, size_t n) {
  char buf[24];
  char* p = buf + sizeof buf;
  do {
    *--p = char('0' + n % 10);
    n /= 10;
  } while (n > 0);
  out.append(p, size_t(buf + sizeof buf - p));
}

void AppendLine(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string_view StatusText(int code) {
  // A linear scan over 63 entries; an unknown code gives an empty view.
  for (const StatusEntry& e : kStatusTexts)
    if (e.code == code) return e.text;
  return {};
}

std::string_view ReasonPhrase(int code) {
  // These two stay unknown on the status line even though the table holds texts for them, so
  // StatusText still gives their body text.
  if (code == 306 || code == 425) return "Unknown Status Code";
  std::string_view text = StatusText(code);
  return text.empty() ? "Unknown Status Code" : text;
}

void AppendHead(const Response& r, std::string_view date, std::string& out) {
  // An unset status of 0 is sent as 200.
  int code = r.status == 0 ? 200 : r.status;
  uint64_t body_size = r.body_size();
  out.append("HTTP/1.1 ");
  // A negative code is written with its sign, so -5 gives "HTTP/1.1 -5 Unknown Status Code". The
  // cast through long long keeps the negation from overflowing at INT_MIN.
  if (code >= 0) {
    AppendNumber(out, size_t(code));
  } else {
    out.push_back('-');
    AppendNumber(out, size_t(-(long long)code));
  }
  out.push_back(' ');
  out.append(ReasonPhrase(code)).append("\r\n");
  AppendLine(out, "Date", date);
  // An explicit type wins; a non-empty body without one gets plain UTF-8 text, and an empty body
  // gets no Content-Type.
  if (!r.content_type.empty())
    AppendLine(out, "Content-Type", r.content_type);
  else if (body_size > 0)
    AppendLine(out, "Content-Type", kDefaultType);
  // Content-Length is left out only when skip_body is set and the body is empty; otherwise it is
  // written, "0" included.
  if (!r.skip_body || body_size > 0) {
    out.append("Content-Length: ");
    AppendNumber(out, body_size);
    out.append("\r\n");
  }
  // Ordinary headers come after the generated ones, and Connection comes last before the blank
  // line.
  for (const HeaderLine& h : r.headers) AppendLine(out, h.name, h.value);
  if (!r.connection.empty()) AppendLine(out, "Connection", r.connection);
  out.append("\r\n");
}

void AppendOverLimitAnswer(std::string_view date, std::string& out) {
  constexpr std::string_view kText =
      "The connection cannot be served because Server.Concurrency limit exceeded";
  out.append("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n");
  AppendLine(out, "Date", date);
  out.append("Content-Type: text/plain\r\nContent-Length: ");
  // The length comes from the text itself, so changing the message keeps the header right.
  AppendNumber(out, kText.size());
  out.append("\r\n\r\n").append(kText);
}

void ErrorAnswer(Response& r, const base::Error& err) {
  r.content_type.assign(kDefaultType);
  // An error without a status of its own answers 500.
  r.status = err.status() != 0 ? err.status() : 500;
  r.SetBodyCopy(err.text());
}

}  // namespace http
