// The page of links as it must read, built from the layout's and the page's
// lines: shared by the page's unit tests and its end-to-end tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace expected_page {

struct Row {
  std::string href;
  std::string download;
  std::string text;
};

inline std::string Page(const std::vector<Row>& rows) {
  std::string page =
      "<!doctype html>\n"
      "<html lang=\"de\">\n"
      "  <head>\n"
      "    <meta charset=\"utf-8\">\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
      "    <title>Meine Links</title>\n"
      "  </head>\n"
      "  <body>\n"
      "    <h1>Meine Links</h1>\n"
      "<table>\n";
  for (const Row& r : rows) {
    page += "\n  <tr>\n    <td><a href=\"" + r.href + "\" download=\"" + r.download + "\">" +
            r.text + "</a> </td>\n  </tr>\n";
  }
  page += "\n</table>\n\n  </body>\n</html>\n";
  return page;
}

// What a browser does with an attribute value: character references back to
// characters (the ones the escaping writes).
inline std::string DecodeEntities(std::string_view s) {
  static const std::pair<std::string_view, std::string_view> kRefs[] = {
      {"&amp;", "&"},  {"&lt;", "<"},  {"&gt;", ">"},
      {"&#34;", "\""}, {"&#39;", "'"}, {"&#43;", "+"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    for (const auto& [ref, ch] : kRefs) {
      if (s.substr(i, ref.size()) == ref) {
        out += ch;
        i += ref.size();
        done = true;
        break;
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

}  // namespace expected_page
