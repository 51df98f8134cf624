// What a request that cannot be read is answered with: the refusal's status
// error, chosen by the kind of failure, and the text of a failed head.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace http {

// The connection ended where one more byte was to be read, or inside a head.
constexpr std::string_view kEndOfInput = "EOF";
// The connection ended inside a body.
constexpr std::string_view kUnexpectedEnd = "unexpected EOF";

enum class ReadFault {
  HeadTooLarge,    // the head is not complete within the read buffer
  NetworkTimeout,  // a read from the connection timed out
  Network,         // a read from the connection failed otherwise
  BodyTooLarge,    // the body passes the body limit
  Malformed,       // anything else; `text` says what
};

// The status error a refusal is made from: 431, 408, 502 and 413 with their
// standard texts; a malformed request gets 408 when its text mentions
// "timeout", else 400 with the text itself.
base::Error Refusal(ReadFault fault, std::string text = {});

// "error when reading request headers: PROBLEM. Buffer size=N, contents: Q",
// where Q is the buffered bytes quoted, or their first and last 200 bytes
// when there are more than 400.
std::string HeadFailureText(std::string_view problem, std::string_view buffered);

}  // namespace http
