// Decoding the link file's bytes into the link list.
#pragma once

#include <string_view>

#include "base/error.h"
#include "main/links.h"

namespace linkpage {

// Gives the link list, or the decode error whose text is the message after
// "Sorry, i did not understand PATH: ".
base::Error DecodeLinks(std::string_view bytes, LinkList& out);

}  // namespace linkpage
