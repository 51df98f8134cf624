// Tables of link files for the reader's tests: each case is a file and the
// links it gives, written "[text|url]..." in order, or "error: " and the
// decode error's text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/link_file.h"

namespace link_file_cases {

inline std::string Decode(const std::string& yaml) {
  linkpage::LinkList links;
  if (base::Error err = linkpage::DecodeLinks(yaml, links)) return "error: " + err.text();
  std::string out;
  for (const linkpage::urlmap& l : links) out += "[" + l.Text + "|" + l.Url + "]";
  return out;
}

struct Case {
  const char* name;
  std::string yaml;
  std::string want;
};

inline void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Decode(c.yaml), c.want) << c.name << "\n" << c.yaml;
}

}  // namespace link_file_cases
