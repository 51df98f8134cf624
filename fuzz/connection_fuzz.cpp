// Fuzzes the connection machine, the very code the server runs, against a
// model of its input. The fuzz bytes are not sent as they are: they choose
// requests (methods, targets, protocols, header lines, Content-Length or
// chunked bodies with trailers, Expect, Connection, requests that must be
// refused) and how they arrive, and the requests are written out here, so
// that where each one ends and what it must earn is known without reading
// them. The machine's output must then be exactly what the model says: one
// answer per complete request, in order (the route chain's 400 for a method
// outside the nine), with the Connection header its close rule gives; a
// 100 Continue where one is due, written before any
// byte of its body was taken; the expected refusal at the expected request
// and nothing after it; every request handed over with the bytes that make
// it and no others; no close while a complete request is unanswered. The
// driver checks at every step that the read offsets stay within the buffer
// and that nothing happens after Close. Every input runs twice: in slices of
// one byte, and in the slices, write sizes and handlers on a worker it
// chooses.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "connection_driver.h"

namespace {

using connection_driver::Driver;
using connection_driver::Fields;
using connection_driver::WireAnswer;

[[noreturn]] void Fault(const std::string& what) {
  std::fprintf(stderr, "connection_fuzz: %s\n", what.c_str());
  std::abort();
}

// The fuzz bytes as a series of choices; zeros once they are used up, and
// choice 0 is always the plainest request, so that short inputs are sound.
class Choices {
 public:
  Choices(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool done() const { return n_ == 0; }
  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  size_t Pick(size_t options) { return Byte() % options; }
  template <class T, size_t N>
  const T& From(const T (&table)[N]) {
    return table[Pick(N)];
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

uint32_t Next(uint32_t& rng) {
  rng = rng * 1103515245u + 12345u;
  return rng >> 8;
}

// Body bytes: letters and the bytes of framing, but never the word
// "timeout", which would turn a 400 into a 408.
std::string Pattern(size_t n, size_t seed) {
  static constexpr char kBytes[] = "ab\r\n0;: GET/Az9";
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = kBytes[(seed * 31 + i * 7 + i / 5) % (sizeof kBytes - 1)];
  return s;
}

std::string Canonical(std::string name) {
  bool upper = true;
  for (char& c : name) {
    if (upper && c >= 'a' && c <= 'z') c = char(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = char(c + 32);
    upper = c == '-';
  }
  return name;
}

// The quoted form of a name of ASCII bytes.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out + "\"";
}

const std::string kHeadFailed = "error when reading request headers: ";

// What one request of the stream must earn.
struct Expected {
  size_t start = 0, head_end = 0, end = 0;  // offsets in the stream
  std::string method, target, protocol;
  Fields headers;
  std::string body;
  bool continues = false;  // a 100 Continue once the head is read
  bool closes = false;     // the request asks for the close
  // A refused request: the status, the start of the refusal's text, and
  // the offset by which every byte that decides the refusal has arrived.
  int refusal = 0;
  std::string text;
  size_t decided = 0;
  bool head_read = false;      // refused after its head was read (the 100 comes first)
  bool quotes_buffer = false;  // the text quotes buffered bytes (then "timeout" makes it 408)
  bool chunked = false;
};

// The ways to refuse a request that the generator knows.
enum class Kind : uint8_t {
  Served,
  NoMethod,
  EmptyTarget,
  NoColon,
  BadName,
  BadLength,
  TwoLengths,
  ForbiddenTrailerNamed,
  HeadTooLarge,
  Timeout,
  LengthTooLarge,
  NoHexDigit,
  LongSize,
  BadSizeEnd,
  BadDataEnd,
  ChunkTooLarge,
  ForbiddenTrailer,
  BadTrailerName,
  TrailerTooLarge,
  kCount,
};

bool IsChunkKind(Kind k) { return k >= Kind::NoHexDigit; }

struct Line {
  std::string raw;          // without its line end
  std::string name, value;  // as handed over; empty name: no field
};

struct Model {
  std::string stream;
  std::vector<Expected> requests;
};

// A name with a byte in it that no name may hold.
std::string BrokenName(Choices& c) {
  static const char kBreaks[] = {' ', '\t', '\r', '\0', '\x01', '\x0b', '\x1b', '\x1f', '\x7f'};
  std::string name = c.Pick(2) ? "X" : "";
  name += c.From(kBreaks);
  name += c.Pick(2) ? "Content-Length" : "Y";
  return name;
}

// Header lines of no consequence for framing or the close rules.
Line PlainLine(Choices& c, size_t seed) {
  static const char* const kNames[] = {"Host", "x-a", "ACCEPT", "user-agent", "X_Y", "Cookie"};
  static constexpr char kValue[] = "abcdfghjklnpqrsvwxyz0123456789 -/.,;=";
  std::string raw_name = c.From(kNames);
  std::string core;
  uint32_t rng = uint32_t(seed);
  for (size_t n = c.Pick(20); n > 0; --n) core += kValue[Next(rng) % (sizeof kValue - 1)];
  std::string lead(c.Pick(3), ' ');
  std::string raw = raw_name + ":" + lead + core + std::string(c.Pick(2), ' ');
  size_t a = core.find_first_not_of(' ');
  size_t b = core.find_last_not_of(' ');
  std::string value = a == std::string::npos ? "" : core.substr(a, b - a + 1);
  return {raw, Canonical(raw_name), value};
}

void AddRequest(Choices& c, Model& m, size_t index) {
  std::string& s = m.stream;
  Expected r;
  r.start = s.size();
  // The first byte picks the request's fate and its framing, so that even
  // short inputs reach every kind of body.
  uint8_t shape = c.Byte();
  Kind kind = Kind::Served;
  if ((shape & 7) == 7) kind = Kind(1 + c.Pick(size_t(Kind::kCount) - 1));
  const size_t framing_choice = shape >> 3 & 7;
  uint8_t extras = c.Byte();
  const std::string eol = extras & 2 ? "\n" : "\r\n";
  if (extras & 1) s += c.Pick(2) ? "\n" : "\r\n";

  // The request line.
  static const char* const kMethods[] = {"GET", "GET",    "HEAD",    "POST",
                                         "PUT", "DELETE", "OPTIONS", "get"};
  static const char* const kTargets[] = {"/", "/",    "/favicon.ico", "/a/b?c=d&e",
                                         "*", "/%41", "/x y"};
  struct Protocol {
    const char* text;  // null: no protocol at all
    const char* read;
  };
  static const Protocol kProtocols[] = {{"HTTP/1.1", "HTTP/1.1"}, {"HTTP/1.1", "HTTP/1.1"},
                                        {"HTTP/1.0", "HTTP/1.0"}, {nullptr, "HTTP/1.0"},
                                        {"HTTP/2", "HTTP/2"},     {"", ""}};
  r.method = c.From(kMethods);
  r.target = c.From(kTargets);
  const Protocol& proto = c.From(kProtocols);
  if (proto.text == nullptr && r.target.find(' ') != std::string::npos) r.target = "/";
  r.protocol = proto.read;
  std::string line = r.method + " " + r.target;
  if (proto.text != nullptr) line += std::string(" ") + proto.text;
  if (kind == Kind::NoMethod) line = c.Pick(2) ? "GARBAGE" : " / HTTP/1.1";
  if (kind == Kind::EmptyTarget) line = r.method + "  HTTP/1.1";
  s += line + eol;

  // Header lines: what shapes the body and the close, among plain ones.
  std::vector<Line> lines;
  size_t seed = index * 131 + shape;
  for (size_t n = extras & 4 ? 1 + c.Pick(3) : 0; n > 0; --n) lines.push_back(PlainLine(c, seed++));
  if (extras & 8) {
    // A value continued on further lines.
    static const char* const kLeads[] = {" ", "\t", "  "};
    Line l{"X-Cont: a", "X-Cont", "a"};
    for (size_t n = 1 + c.Pick(2); n > 0; --n) {
      std::string lead = c.From(kLeads);
      std::string word = n % 2 ? "b" : "c d";
      l.raw += eol + lead + word;
      l.value += (lead == "\t" ? " " : lead) + word;
    }
    lines.push_back(l);
  }
  if (extras & 16) {
    struct Connection {
      const char* value;
      bool close, keep_alive;
    };
    static const Connection kConnections[] = {
        {"close", true, false},    {"keep-alive", false, true},
        {"Close", false, false},   {"TE, Keep-Alive", false, true},
        {"upgrade", false, false}, {"close, keep-alive", false, true}};
    const Connection& conn = c.From(kConnections);
    lines.push_back({std::string("Connection: ") + conn.value, "Connection", conn.value});
    r.closes = conn.close || (r.protocol != "HTTP/1.1" && !conn.keep_alive);
  } else {
    r.closes = r.protocol != "HTTP/1.1";
  }
  if (extras & 32) {
    bool exact = c.Pick(4) != 0;
    std::string value = exact ? "100-continue" : "100-Continue";
    lines.push_back({"Expect: " + value, "Expect", value});
    r.continues = exact;
  }
  if (extras & 64) lines.push_back({"Trailer: X-Sum", "Trailer", "X-Sum"});
  if (extras & 128) {
    // Long enough now and then for the head to pass its limit.
    std::string pad(c.Pick(8) == 0 ? 64 * c.Pick(65) : c.Pick(64), 'p');
    lines.push_back({"X-Pad: " + pad, "X-Pad", pad});
  }

  // The body's framing.
  enum Framing { None, Length, Chunked };
  Framing framing = None;
  size_t length = 0;
  // Mostly short, now and then past the read buffer.
  static const size_t kLengths[] = {0, 1, 2, 5, 17, 60, 0, 3, 1000, 4095, 4096, 9000};
  auto length_line = [&](const std::string& value) {
    static const char* const kCases[] = {"Content-Length", "content-length", "CONTENT-LENGTH"};
    lines.push_back({std::string(c.From(kCases)) + ": " + value, "Content-Length", value});
  };
  auto coding_lines = [&](bool chunked) {
    static const std::vector<std::vector<std::string>> kChunked = {{"chunked"},
                                                                   {"gzip, chunked"},
                                                                   {"identity", "chunked"},
                                                                   {"chunked", "identity"},
                                                                   {"Identity"},
                                                                   {""}};
    static const std::vector<std::vector<std::string>> kIdentity = {{"identity"},
                                                                    {"identity", "identity"}};
    const auto& codings = chunked ? kChunked[c.Pick(kChunked.size())] : kIdentity[c.Pick(2)];
    for (const std::string& v : codings)
      lines.push_back({"Transfer-Encoding:" + (v.empty() ? "" : " " + v), "Transfer-Encoding", v});
  };
  if (IsChunkKind(kind)) {
    framing = Chunked;
    coding_lines(true);
  } else if (kind == Kind::LengthTooLarge) {
    framing = Length;
    length_line(c.Pick(2) ? "4194305" : "9223372036854775807");
  } else {
    switch (framing_choice) {
      case 0:
      case 1: break;
      case 2:
      case 3:
        framing = Length;
        length = c.From(kLengths);
        length_line(std::to_string(length));
        if (c.Pick(4) == 0) length_line(std::to_string(length));  // equal lengths are one
        break;
      case 4:
      case 5:
        framing = Chunked;
        coding_lines(true);
        break;
      case 6:
        // Chunked with a length as well: read by the chunks, then closed.
        framing = Chunked;
        coding_lines(true);
        length_line(std::to_string(c.From(kLengths)));
        r.closes = true;
        break;
      case 7:
        framing = Length;
        length = c.From(kLengths);
        coding_lines(false);
        length_line(std::to_string(length));
        break;
    }
  }

  // The problem of a head that is refused.
  std::string problem;
  switch (kind) {
    case Kind::NoMethod: problem = "cannot find http request method in "; break;
    case Kind::EmptyTarget: problem = "requestURI cannot be empty in "; break;
    case Kind::NoColon:
      lines.push_back({"Broken", "", ""});
      problem = "invalid header name";
      break;
    case Kind::BadName: {
      std::string name = BrokenName(c);
      lines.push_back({name + ": 5", "", ""});
      problem = "invalid header key " + Quote(name);
      break;
    }
    case Kind::BadLength: {
      struct Bad {
        const char* value;
        const char* problem;
      };
      static const Bad kBad[] = {{"", "empty integer"},
                                 {"-1", "unexpected first char found. Expecting 0-9"},
                                 {"12a", "non-numeric chars found"},
                                 {"99999999999999999999", "too long int"}};
      const Bad& bad = c.From(kBad);
      lines.push_back({std::string("Content-Length: ") + bad.value, "", ""});
      problem = std::string("cannot parse Content-Length: ") + bad.problem;
      break;
    }
    case Kind::TwoLengths:
      lines.push_back({"Content-Length: 1", "", ""});
      lines.push_back({"content-length: 2", "", ""});
      problem = "conflicting Content-Length values";
      break;
    case Kind::ForbiddenTrailerNamed:
      lines.push_back({"Trailer: X-A, host", "", ""});
      problem = "contain forbidden trailer";
      break;
    case Kind::HeadTooLarge: lines.push_back({"X-Big: " + std::string(4100, 'b'), "", ""}); break;
    case Kind::Timeout:
      // 408 when the quoted buffer shows the word; a long buffer is shown
      // by its ends only, and then the word may be left out: 400.
      lines.push_back({"X-timeout", "", ""});
      problem = "invalid header name";
      break;
    default: break;
  }
  // The lines go in any order: a rotation moves the framing among the rest.
  if (!lines.empty()) {
    size_t turn = c.Pick(lines.size());
    std::vector<Line> turned(lines.begin() + long(turn), lines.end());
    turned.insert(turned.end(), lines.begin(), lines.begin() + long(turn));
    lines = std::move(turned);
  }
  for (const Line& l : lines) {
    s += l.raw + eol;
    if (!l.name.empty()) r.headers.emplace_back(l.name, l.value);
  }
  s += eol;
  r.head_end = s.size();

  auto refuse = [&](int status, std::string text, size_t decided, bool head_read) {
    r.refusal = status;
    r.text = std::move(text);
    r.decided = decided;
    r.head_read = head_read;
  };
  if (!problem.empty()) {
    bool quotes_all = kind == Kind::NoMethod || kind == Kind::EmptyTarget;
    refuse(400, kHeadFailed + problem + (quotes_all ? "" : ". Buffer size="), r.head_end, false);
    r.quotes_buffer = true;
  }
  if (kind == Kind::LengthTooLarge) refuse(413, "Request Entity Too Large", r.head_end, true);

  // The body.
  r.chunked = framing == Chunked;
  if (framing == Length && r.refusal == 0) {
    r.body = Pattern(length, seed);
    s += r.body;
  }
  if (framing == Chunked) {
    static const size_t kSizes[] = {1, 2, 7, 16, 1, 3, 100, 5000};
    auto size_line = [&](size_t size) {
      char hex[32];
      std::snprintf(hex, sizeof hex, c.Pick(2) ? "%zx" : "%zX", size);
      std::string line = std::string(c.Pick(3), '0') + hex;
      switch (c.Pick(4)) {
        case 0: line += ";a=b"; break;
        case 1: line += " x\ny"; break;  // anything up to the CR
        default: break;
      }
      s += line + "\r\n";
    };
    for (size_t n = c.Pick(4); n > 0; --n) {
      size_t size = c.From(kSizes);
      size_line(size);
      std::string data = Pattern(size, seed++);
      s += data + "\r\n";
      r.body += data;
    }
    switch (kind) {
      case Kind::NoHexDigit:
        // Refused at the first byte of the size line.
        refuse(400, "empty hex number", s.size() + 1, true);
        s += c.Pick(2) ? "zz\r\n" : "\r\n";
        break;
      case Kind::LongSize:
        s += "0000000000000001\r\n";
        refuse(400, "too large hex number", s.size() - 2, true);
        break;
      case Kind::BadSizeEnd:
        s += "5\rX";
        refuse(400, "unexpected char 'X' at the end of chunk size. Expected '\\n'", s.size(), true);
        break;
      case Kind::BadDataEnd:
        // Refused at the X.
        s += c.Pick(2) ? "5\r\nhelloX" : "5\r\nhello\rX";
        refuse(400, "cannot find crlf at the end of chunk", s.size(), true);
        s += "Y";
        break;
      case Kind::ChunkTooLarge:
        s += "400001\r\n";
        refuse(413, "Request Entity Too Large", s.size(), true);
        break;
      default: {
        s += c.Pick(2) ? "0\r\n" : "000;z\r\n";
        size_t trailer = s.size();
        for (size_t n = c.Pick(3); n > 0; --n) s += "X-Sum: " + std::to_string(n) + eol;
        if (kind == Kind::ForbiddenTrailer || kind == Kind::BadTrailerName) {
          static const char* const kForbidden[] = {"Host", "content-LENGTH", ""};
          bool forbidden = kind == Kind::ForbiddenTrailer;
          std::string name = forbidden ? c.From(kForbidden) : BrokenName(c);
          s += name + ": 1" + eol + eol;
          refuse(400,
                 kHeadFailed + (forbidden ? "forbidden" : "invalid") + " trailer key " +
                     Quote(name) + ". Buffer size=",
                 s.size(), true);
          r.quotes_buffer = true;
        } else if (kind == Kind::TrailerTooLarge) {
          s += "X-Big: " + std::string(4100, 'b') + eol + eol;
          refuse(431, "Request Header Fields Too Large", trailer + http::kReadBufferSize, true);
        } else {
          s += eol;
        }
      }
    }
  }
  // A head past the buffer is refused before anything else is looked at.
  if (r.head_end - r.start > http::kReadBufferSize)
    refuse(431, "Request Header Fields Too Large", r.start + http::kReadBufferSize, false);
  r.end = s.size();
  m.requests.push_back(std::move(r));
}

// How the stream arrives and how it is answered.
struct Plan {
  std::vector<size_t> slices;       // empty: as much as fits
  std::vector<size_t> write_sizes;  // empty: everything queued
  size_t cut = SIZE_MAX;            // the stream stops here
  bool peer_ends = false;
  int fail_errno = 0;
  uint32_t defer_mask = 0;  // request i is answered later when bit i % 32 is set
  uint32_t close_mask = 0;  // request i's handler asks to close when bit i % 32 is set
  bool varied_bodies = false;
};

Plan MakePlan(Choices& c) {
  Plan p;
  uint8_t b = c.Byte();
  uint32_t rng = uint32_t(c.Byte()) << 16 | uint32_t(c.Byte()) << 8 | c.Byte();
  switch (b & 3) {
    case 0: p.peer_ends = true; break;
    case 1: break;
    case 2:
      p.peer_ends = true;
      p.fail_errno = ECONNRESET;
      break;
    case 3:
      p.peer_ends = true;
      p.fail_errno = ETIMEDOUT;
      break;
  }
  if (b & 4) p.defer_mask = Next(rng) | Next(rng) << 16;
  if (b & 8) p.close_mask = 1u << (Next(rng) % 32);
  if (b & 16) p.cut = Next(rng);  // taken modulo the stream's size
  p.varied_bodies = b & 32;
  // Mostly small slices and writes, now and then a large one.
  auto sizes = [&](std::vector<size_t>& out) {
    for (size_t n = 0; n < 64; ++n) {
      uint32_t r = Next(rng);
      out.push_back(r % 4 == 0 ? 1 + r / 4 % 8192 : 1 + r / 4 % 16);
    }
  };
  if (b & 64) sizes(p.slices);
  if (b & 128) sizes(p.write_sizes);
  return p;
}

// The answer to request `i` and the body it carries: a short copy, a long
// owned buffer, a reference or a file, so every kind of output is written.
std::string BodyOf(size_t i, bool varied) {
  if (!varied) return "#" + std::to_string(i);
  switch (i % 4) {
    case 0: return "#" + std::to_string(i);
    case 1: return Pattern(4097 + i * 13 % 3000, i);
    case 2: return Pattern(6000, 7).substr(0, 100 + i * 389 % 5900);
    default: return Pattern(i * 997 % 9000, i + 1);
  }
}

void Respond(http::Response& r, size_t i, const Plan& plan) {
  static const std::string kShared = Pattern(6000, 7);
  r.SetHeader("X-Seq", std::to_string(i));
  r.close = plan.close_mask >> (i % 32) & 1;
  std::string body = BodyOf(i, plan.varied_bodies);
  if (!plan.varied_bodies || i % 4 == 0) {
    r.SetBodyCopy(body);
  } else if (i % 4 == 1) {
    r.SetBodyOwned(std::move(body));
  } else if (i % 4 == 2) {
    r.SetBodyRef(std::string_view(kShared).substr(0, body.size()));
  } else {
    int fd = ::memfd_create("body", MFD_CLOEXEC);
    if (fd < 0) Fault("no memfd for a file body");
    if (::write(fd, body.data(), body.size()) != ssize_t(body.size())) Fault("memfd write");
    r.SetBodyFile(fd, body.size());
  }
}

// One item of the output that the model expects.
struct Item {
  int status;    // 100, 200 for request `index`, or a refusal's
  size_t index;  // the request it belongs to
  std::string text;
  bool any_text = false;    // a refusal whose text is not checked
  bool may_be_408 = false;  // its text quotes bytes that hold "timeout"
};

// What must come out of the stream cut at `cut`, ended as the plan says.
// The nine methods that reach a route; the route chain answers any other
// with 400 "Invalid http method" itself, so its handler never runs.
bool Routed(const std::string& method) {
  for (const char* m :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
    if (method == m) return true;
  return false;
}

std::vector<Item> Predict(const Model& m, size_t cut, const Plan& plan, bool& closing) {
  std::vector<Item> out;
  closing = false;
  auto timeout_from = [&](size_t from) {
    return m.stream.substr(0, cut).find("timeout", from) != std::string::npos;
  };
  for (size_t k = 0; k < m.requests.size(); ++k) {
    const Expected& r = m.requests[k];
    if (r.start >= cut) break;
    bool head_in = r.head_end <= cut && (r.refusal == 0 || r.head_read);
    if (r.refusal != 0 && r.decided <= cut) {
      if (r.continues && r.head_read) out.push_back({100, k, ""});
      out.push_back({r.refusal, k, r.text, false, r.quotes_buffer && timeout_from(r.start)});
      closing = true;
      return out;
    }
    if (r.end > cut) {
      if (r.continues && head_in) out.push_back({100, k, ""});
      if (!plan.peer_ends) return out;
      closing = true;
      if (plan.fail_errno == ECONNRESET) {
        out.push_back({502, k, "Bad Gateway"});
      } else if (plan.fail_errno == ETIMEDOUT) {
        out.push_back({408, k, "Request Timeout"});
      } else if (r.head_end > cut || !(r.refusal == 0 || r.head_read)) {
        out.push_back({400, k, kHeadFailed + "EOF. Buffer size=", false, timeout_from(r.start)});
      } else {
        out.push_back({400, k, "unexpected EOF", r.chunked});
      }
      return out;
    }
    if (r.continues) out.push_back({100, k, ""});
    out.push_back({200, k, ""});
    if (r.closes || (Routed(r.method) && (plan.close_mask >> (k % 32) & 1))) {
      closing = true;
      return out;
    }
  }
  return out;
}

std::string Show(const std::string& s) {
  return Quote(s.size() > 300 ? s.substr(0, 300) + "..." : s);
}

// Runs the machine over the stream and checks all it did against the model.
void Drive(const Model& m, const Plan& plan, std::vector<size_t> slices,
           std::vector<size_t> write_sizes, bool defer) {
  const size_t cut = m.stream.empty() ? 0 : plan.cut % (m.stream.size() + 1);
  const size_t cut_at = plan.cut == SIZE_MAX ? m.stream.size() : cut;
  const std::string input = m.stream.substr(0, cut_at);
  bool closing = false;
  const std::vector<Item> items = Predict(m, cut_at, plan, closing);

  Driver d(input, std::move(slices), plan.peer_ends);
  d.fail_errno = plan.fail_errno;
  d.write_sizes = std::move(write_sizes);
  const bool whole_writes = d.write_sizes.empty();
  d.respond = [&](http::Response& r, const http::Request&, size_t i) { Respond(r, i, plan); };
  if (defer) d.defer = [&](size_t i) { return plan.defer_mask >> (i % 32) & 1; };
  Driver::End end;
  while ((end = d.Run()) == Driver::End::Waiting) {
    // The handler is still at work on its worker: the machine must only wait.
    if (d.Run() != Driver::End::Waiting) Fault("a step while a request is handled");
    d.Work();
  }
  auto where = [&] {
    const std::string& t = d.trace();
    return " (input " + Show(input) + ", steps " +
           (t.size() > 200 ? "..." + t.substr(t.size() - 200) : t) + ")";
  };
  if (!d.fault().empty()) Fault("the driver's checks failed: " + d.fault() + where());

  // The requests handed over: those the model serves, each made of its own
  // bytes, with the rest of the stream after it.
  std::vector<size_t> served;
  for (const Item& it : items)
    if (it.status == 200) served.push_back(it.index);
  const auto& got = d.dispatched();
  if (got.size() != served.size())
    Fault("handed over " + std::to_string(got.size()) + " requests, not " +
          std::to_string(served.size()) + where());
  for (size_t i = 0; i < got.size(); ++i) {
    const Expected& r = m.requests[served[i]];
    const std::string which = "request " + std::to_string(i);
    if (got[i].method != r.method || got[i].target != r.target || got[i].protocol != r.protocol)
      Fault(which + ": request line read as " + got[i].method + " " + got[i].target + " " +
            got[i].protocol + where());
    if (got[i].headers != r.headers) Fault(which + ": header fields differ" + where());
    if (got[i].body != r.body)
      Fault(which + ": body " + Show(got[i].body) + " instead of " + Show(r.body) + where());
    if (got[i].left != input.size() - r.end)
      Fault(which + ": " + std::to_string(got[i].left) + " bytes after it, not " +
            std::to_string(input.size() - r.end) + where());
  }

  // The answers, in order, and nothing else.
  std::vector<WireAnswer> answers;
  auto bodiless = [&](size_t at, const WireAnswer&) {
    return at < items.size() && items[at].status == 200 &&
           m.requests[items[at].index].method == "HEAD";
  };
  if (!connection_driver::ParseAnswers(d.written(), answers, bodiless))
    Fault("unreadable output " + Show(d.written()) + where());
  if (answers.size() != items.size())
    Fault(std::to_string(answers.size()) + " answers, not " + std::to_string(items.size()) + ": " +
          Show(d.written()) + where());
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    const WireAnswer& a = answers[i];
    const std::string which = "answer " + std::to_string(i);
    if (it.status == 100) {
      if (a.status != 100 || !a.fields.empty()) Fault(which + " is no 100 Continue" + where());
      const Expected& r = m.requests[it.index];
      // Written before any byte of the body was taken (a body refused at
      // once is dropped, not taken). A write that stops short lets the
      // machine read on before the rest of it goes.
      if (whole_writes && (r.refusal == 0 || r.decided > r.head_end)) {
        size_t w = 0, seen = 0;
        while (seen + d.writes()[w].bytes.size() <= a.at) seen += d.writes()[w++].bytes.size();
        if (d.writes()[w].taken > r.head_end)
          Fault(which + ": 100 Continue written after " + std::to_string(d.writes()[w].taken) +
                " bytes were taken, the head ends at " + std::to_string(r.head_end) + where());
      }
    } else if (it.status == 200) {
      const Expected& r = m.requests[it.index];
      const bool routed = Routed(r.method);
      bool closes = r.closes || (routed && (plan.close_mask >> (it.index % 32) & 1));
      std::string connection = closes ? "close" : r.protocol != "HTTP/1.1" ? "keep-alive" : "";
      std::string body = routed ? BodyOf(it.index, plan.varied_bodies) : "Invalid http method";
      if (routed ? a.status != 200 || a.Header("X-Seq") != std::to_string(it.index)
                 : a.status != 400 || !a.Header("X-Seq").empty())
        Fault(which + " is not the answer to request " + std::to_string(it.index) + where());
      if (a.Header("Connection") != connection)
        Fault(which + ": Connection \"" + a.Header("Connection") + "\", not \"" + connection +
              "\"" + where());
      if (a.body != (r.method == "HEAD" ? "" : body)) Fault(which + ": body differs" + where());
    } else {
      if (a.status != it.status && !(it.may_be_408 && a.status == 408))
        Fault(which + ": status " + std::to_string(a.status) + " instead of refusal " +
              std::to_string(it.status) + " " + Show(a.body) + where());
      if (!a.Closes()) Fault(which + ": a refusal that does not close" + where());
      if (a.status == 408 && it.may_be_408 && a.body != "Request Timeout")
        Fault(which + ": a 408 with the text " + Show(a.body) + where());
      if (a.status == it.status && !it.any_text && !a.body.starts_with(it.text))
        Fault(which + ": refusal " + Show(a.body) + ", not " + Show(it.text) + where());
    }
  }

  // How the run ends: closed after a closing answer or once the peer has
  // ended, otherwise reading on with all input taken.
  if (plan.peer_ends && end != Driver::End::Closed)
    Fault("no close after the peer ended" + where());
  if (!closing) {
    if (end == Driver::End::Closed && !plan.peer_ends)
      Fault("closed while it should serve on" + where());
    if (d.fed() != input.size()) Fault("input left unread" + where());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices c(data, size);
  Plan plan = MakePlan(c);
  Model m;
  for (size_t i = 0; !c.done() && i < 24 && m.stream.size() < 32768; ++i) AddRequest(c, m, i);

  Drive(m, plan, {1}, {}, false);
  Drive(m, plan, plan.slices, plan.write_sizes, true);
  return 0;
}
