#include "text/quote.h"

namespace text {

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  out.append(s);
  out.push_back('"');
}
std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}
void AppendQuotedChar(std::string& out, char32_t c) {
  out.push_back('\'');
  out.push_back(char(c));
  out.push_back('\'');
}
bool IsPrintable(char32_t c) { return c >= 0x20 && c < 0x7f; }

}  // namespace text
