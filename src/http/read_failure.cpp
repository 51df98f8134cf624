// Refusals of requests that cannot be read, and the text of a failed head.
#include "http/read_failure.h"

#include "http/answer.h"
#include "text/quote.h"

namespace http {

namespace {

// A failed head shows this much of the buffer at each end once it is longer
// than twice as much.
constexpr size_t kShownEdge = 200;

base::Error Standard(int code) { return base::Error::Status(code, std::string(StatusText(code))); }

}  // namespace

base::Error Refusal(ReadFault fault, std::string text) {
  switch (fault) {
    case ReadFault::HeadTooLarge: return Standard(431);
    case ReadFault::NetworkTimeout: return Standard(408);
    case ReadFault::Network: return Standard(502);
    case ReadFault::BodyTooLarge: return Standard(413);
    case ReadFault::Malformed: break;
  }
  // The quoted request bytes are part of the text, so a client can earn a
  // 408 just by sending the word.
  if (text.find("timeout") != std::string::npos) return Standard(408);
  return base::Error::Status(400, std::move(text));
}

std::string HeadFailureText(std::string_view problem, std::string_view buffered) {
  std::string out = "error when reading request headers: ";
  out.append(problem);
  out.append(". Buffer size=");
  out.append(std::to_string(buffered.size()));
  out.append(", contents: ");
  if (buffered.size() > 2 * kShownEdge) {
    text::AppendQuoted(out, buffered.substr(0, kShownEdge));
    out.append("...");
    text::AppendQuoted(out, buffered.substr(buffered.size() - kShownEdge));
  } else {
    text::AppendQuoted(out, buffered);
  }
  return out;
}

}  // namespace http
