// multipart/form-data request bodies (RFC 7578): the boundary that a
// Content-Type names, and whether a body is a sound form.
#pragma once

#include <string>
#include <string_view>

namespace http {

// The boundary of a Content-Type that begins with "multipart/form-data" and
// names one; empty otherwise.
std::string_view FormBoundary(std::string_view content_type);

// What is wrong with `body` as a form delimited by `boundary`; empty when it
// is sound: every part opens with its delimiter line, carries a
// Content-Disposition of type form-data with a name, and the closing
// delimiter ends the last one.
std::string FormProblem(std::string_view body, std::string_view boundary);

}  // namespace http
