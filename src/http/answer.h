// The wire form of answers: the header block of a response, the standard
// texts of status codes, and the error answer.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/response.h"

namespace http {

// "OK" for 200...; "Unknown Status Code" for 306, 425 and codes without text.
std::string_view ReasonPhrase(int code);
// The standard body of a code: its text from the 63-entry table, or empty.
std::string_view StatusText(int code);

// Appends the status line, Date, Content-Type, Content-Length, the ordinary
// headers, the Connection line that the connection machine chose, and the
// empty line.
void AppendHead(const Response& r, std::string_view date, std::string& out);

// Appends the fixed answer for a connection over the limit.
void AppendOverLimitAnswer(std::string_view date, std::string& out);

// Turns an error into the answer: its status code (or 500), plain text, the
// error's text as body; ordinary headers already set stay. Used for a
// handler's error and for the HTTP layer's refusals alike.
void ErrorAnswer(Response& r, const base::Error& err);

}  // namespace http
