// The built-in icon through the real server: the same 485 bytes and header
// lines for every method and every path that reaches its route.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace {

const char kLinks[] = "[]\n";

// The icon, line by line, with each line's length in bytes.
struct Line {
  const char* text;
  size_t bytes;
};
const Line kIconLines[] = {
    {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>", 54},
    {"<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
     "width=\"600\" height=\"600\" viewBox=\"-300 -300 600 600\">",
     136},
    {"<circle r=\"292.3\"/>", 19},
    {"<g style=\"fill:#f1cd43\" transform=\"scale(0.9783764)\">", 53},
    {"\t<circle r=\"50\"/>", 17},
    {"\t<path d=\"M75,0A75,75 0 0,0 37.5-64.951905L125-216.50635A250,250 0 0,1 250,0Z\" "
     "id=\"bld\"/>",
     89},
    {"\t<use xlink:href=\"#bld\" transform=\"rotate(120)\"/>", 49},
    {"\t<use xlink:href=\"#bld\" transform=\"rotate(240)\"/>", 49},
    {"</g>", 4},
    {"</svg>", 6},
};

std::string Icon() {
  std::string icon;
  for (const Line& l : kIconLines) {
    EXPECT_EQ(std::string(l.text).size(), l.bytes) << l.text;
    if (!icon.empty()) icon += '\n';
    icon += l.text;
  }
  return icon;
}

const char kHead[] =
    "HTTP/1.1 200 OK\r\n"
    "Date: <date>\r\n"
    "Content-Type: image/svg+xml; charset=us-ascii\r\n"
    "Content-Length: 485\r\n"
    "\r\n";

TEST(Icon, GetGivesTheHeaderLinesAndThe485Bytes) {
  auto s = e2e::Server::WithLinks(kLinks);
  std::string icon = Icon();
  ASSERT_EQ(icon.size(), 485u);
  std::string answer = e2e::Exchange("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(e2e::MaskDate(answer), kHead + icon);
}

TEST(Icon, HeadGivesTheSameLinesAndNoBody) {
  auto s = e2e::Server::WithLinks(kLinks);
  int fd = e2e::Connect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(e2e::SendAll(fd, "HEAD /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(e2e::MaskDate(e2e::ReadAnswer(fd, /*head_request=*/true)), kHead);
  EXPECT_EQ(e2e::ReadFor(fd, 300), "");
  ::close(fd);
}

TEST(Icon, EveryMethodAndEveryPathOfTheRouteGetTheSameAnswer) {
  auto s = e2e::Server::WithLinks(kLinks);
  std::string icon = Icon();
  const char* methods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                           "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  const char* targets[] = {"/favicon.ico",   "/FAVICON.ICO",   "/Favicon.Ico/",
                           "/favicon.ico/x", "/favicon.icox",  "/favicon.ico?x=1&y",
                           "/favicon.ICO#f", "/favicon.ico%2F"};
  // One connection for all: the answers follow each other on it.
  int fd = e2e::Connect();
  ASSERT_GE(fd, 0);
  for (const char* method : methods) {
    for (const char* target : targets) {
      SCOPED_TRACE(std::string(method) + " " + target);
      bool head = std::string(method) == "HEAD";
      std::string request = std::string(method) + " " + target +
                            " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
      ASSERT_TRUE(e2e::SendAll(fd, request));
      std::string answer = e2e::MaskDate(e2e::ReadAnswer(fd, head));
      EXPECT_EQ(answer, head ? std::string(kHead) : kHead + icon);
    }
  }
  ::close(fd);
}

}  // namespace
