// The page of links as it must read, built from the layout's and the page's
// lines: shared by the page's unit tests and its end-to-end tests.
#pragma once

#include <string>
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
    page += "\n  <tr>\n    <td><a href=\"" + r.href + "\" download=\"" + r.download + "\">" + r.text +
            "</a> </td>\n  </tr>\n";
  }
  page += "\n</table>\n\n  </body>\n</html>\n";
  return page;
}

}  // namespace expected_page
