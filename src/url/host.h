// The host check shared by the HTTP layer (the Host header and the authority
// of an absolute request target) and the URL parser (the authority of a URL).
#pragma once

#include <string_view>

namespace url {

// True when `host` (a host with an optional port, user information already
// set aside) passes: a "[" needs a "]"; the port part is empty or ":" and
// digits; escapes are well formed and spell a byte of 0x80 or more, or are
// "%25" (inside brackets, after a "%25" that opens a zone, an escape may
// spell only a space or an allowed ASCII character); every ASCII byte is a
// letter, a digit or one of "\"-._~!$&'()*+,:;<=>[]".
bool ValidHost(std::string_view host);

// The port part of `host`: what follows the last "]" of a bracketed host,
// else the text from the last ":" on; empty when there is none. False when a
// "[" opens the host and no "]" closes it, which leaves no port part at all.
bool FindPortPart(std::string_view host, std::string_view& port);

// Whether a port part passes: empty, or ":" followed by digits only.
bool ValidPort(std::string_view port);

}  // namespace url
