// URL parsing: which listed URLs the link handler may serve, and the scheme
// and decoded path it takes from them.
#include <gtest/gtest.h>

#include <string>

#include "url/parse.h"

namespace {

struct Good {
  std::string url;
  std::string scheme;
  std::string path;
};

TEST(UrlParse, GivesSchemeAndDecodedPath) {
  const Good cases[] = {
      {"https://example.org/a/b", "https", "/a/b"},
      {"HTTPS://Example.ORG/A", "https", "/A"},
      {"x+y.z-1:rest", "x+y.z-1", ""},
      // file URLs: the host is parsed and dropped, the path decoded once
      {"file:///tmp/a%20b.txt", "file", "/tmp/a b.txt"},
      {"file:/tmp/a%20b.txt", "file", "/tmp/a b.txt"},
      {"FILE:///tmp/x", "file", "/tmp/x"},
      {"File://server/tmp/x", "file", "/tmp/x"},
      {"file://server", "file", ""},
      {"file:x", "file", ""},
      {"file:///tmp/x?v=1#top", "file", "/tmp/x"},
      {"file:///tmp/a+b", "file", "/tmp/a+b"},
      {"file:///tmp/%2541", "file", "/tmp/%41"},
      {"file:///tmp/a%0Ab%0D", "file", "/tmp/a\nb\r"},
      {"file:///tmp/a%00b", "file", std::string("/tmp/a\0b", 8)},
      {"file:///tmp/%C3%A4", "file", "/tmp/\xC3\xA4"},
      {"file:///tmp/\xC3\xA4 b", "file", "/tmp/\xC3\xA4 b"},
      {"file:///tmp/p%3Fq%23r", "file", "/tmp/p?q#r"},
      // opaque parts have no rules
      {"mailto:someone@example.org", "mailto", ""},
      {"mailto:%zz a", "mailto", ""},
      {"http:", "http", ""},
      // without a scheme: relative paths and network paths
      {"", "", ""},
      {"word", "", "word"},
      {"a/b:c", "", "a/b:c"},
      {"/a:b", "", "/a:b"},
      {"a_b", "", "a_b"},
      {"a?b:c", "", "a"},
      {"?x", "", ""},
      {"#x", "", ""},
      {"//host/p", "", "/p"},
      {"//host", "", ""},
      {"///a b", "", "///a b"},
      {"http:///x", "http", "/x"},
      // query: from the first "?" on, a lone trailing one too
      {"http://h/x?", "http", "/x"},
      {"http://h/x?a?b", "http", "/x"},
      {"http://h?x/y", "http", ""},
      // fragment: control bytes and decoded escapes are accepted there
      {"http://h/#%0D%0A", "http", "/"},
      {"http://h/#a\r\nb\x7F", "http", "/"},
      {"http://h/a#b#c%20", "http", "/a"},
      // user information and host
      {"http://u:p%41w@h/", "http", "/"},
      {"http://a@b@host/", "http", "/"},
      {"http://u/v@h", "http", "/v@h"},
      {"http://-._~!$&'()*+,;=:%25@h/", "http", "/"},
      {"http://[::1]:80/x", "http", "/x"},
      {"http://[::1]/", "http", "/"},
      {"http://h:/x", "http", "/x"},
      {"http://h:12:34/", "http", "/"},
      {"http://[fe80::1%25en0]/", "http", "/"},
      {"http://[fe80::1%25en%200]/", "http", "/"},
      {"http://h%25x/", "http", "/"},
      {"http://%C3%A4.example/", "http", "/"},
      {"http://\xC3\xA4.example/", "http", "/"},
      {"http://a\"<>b/", "http", "/"},
  };
  for (const Good& c : cases) {
    url::Parts p;
    base::Error err = url::Parse(c.url, p);
    EXPECT_FALSE(err) << c.url << ": " << err.text();
    EXPECT_EQ(p.scheme, c.scheme) << c.url;
    EXPECT_EQ(p.path, c.path) << c.url;
  }
}

struct Bad {
  std::string url;
  std::string reason;
};

TEST(UrlParse, RefusesWithTheReason) {
  const Bad cases[] = {
      // escapes in the path (relative ones too) and in the fragment
      {"http://h/a%zz", R"(invalid escape "%zz" in path)"},
      {"http://h/a%4", R"(invalid escape "%4" in path)"},
      {"http://h/a%", R"(invalid escape "%" in path)"},
      {"file:///tmp/%g0", R"(invalid escape "%g0" in path)"},
      {"word%2", R"(invalid escape "%2" in path)"},
      {"http://h/#%zz", R"(invalid escape "%zz" in fragment)"},
      {"http://h/#ok%", R"(invalid escape "%" in fragment)"},
      // control bytes before the fragment
      {"http://h/a\tb", "control character in URL"},
      {"http://h/\x7F", "control character in URL"},
      {"http://h\n/", "control character in URL"},
      {"word\r#frag", "control character in URL"},
      // scheme and relative paths
      {":", R"(missing scheme before ":")"},
      {"://x", R"(missing scheme before ":")"},
      {"a b:c", R"(":" before the first "/" of a relative URL)"},
      {"1x:y", R"(":" before the first "/" of a relative URL)"},
      {"a_b:c/d", R"(":" before the first "/" of a relative URL)"},
      // user information
      {"http://u v@h/", R"(invalid character in user information "u v")"},
      {"http://u%zz@h/", R"(invalid escape "%zz" in user information)"},
      {"http://u%@h/", R"(invalid escape "%" in user information)"},
      // host and port
      {"http://[::1/", R"(invalid host "[::1")"},
      {"http://h:http/", R"(invalid port ":http")"},
      {"http://h:8o/", R"(invalid port ":8o")"},
      {"http://[::1]x/", R"(invalid port "x")"},
      {"http://[::1]:8x/", R"(invalid port ":8x")"},
      {"http://a b/", R"(invalid host "a b")"},
      {"//a b/x", R"(invalid host "a b")"},
      {"http://u@a{b}/", R"(invalid host "a{b}")"},
      {"http://h%41/", R"(invalid host "h%41")"},
      {"http://h%zz/", R"(invalid host "h%zz")"},
      {"http://h%4/", R"(invalid host "h%4")"},
      {"http://[fe80::1%25en%2F0]/", R"(invalid host "[fe80::1%25en%2F0]")"},
  };
  for (const Bad& c : cases) {
    url::Parts p;
    base::Error err = url::Parse(c.url, p);
    ASSERT_TRUE(err) << c.url;
    EXPECT_EQ(err.text(), c.reason) << c.url;
  }
}

}  // namespace
