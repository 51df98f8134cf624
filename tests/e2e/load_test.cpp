// Load: thousands of keep-alive connections at once, and deep pipelining on
// one connection. Every answer must be complete and byte for byte the one a
// lone request gets, and the server must give back every descriptor once the
// clients have gone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLinkCount = 7;

std::string LinkUrl(int k) { return "https://example.org/target/" + std::to_string(k); }

std::string LinkFile() {
  std::vector<std::string> urls;
  for (int k = 0; k < kLinkCount; ++k) urls.push_back(LinkUrl(k));
  return e2e::LinkFile(urls);
}

std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: load\r\n\r\n";
}

// The answer without its Date line, which may differ between two answers.
std::string WithoutDate(std::string answer) {
  size_t at = answer.find("\r\nDate: ");
  if (at != std::string::npos) {
    size_t end = answer.find("\r\n", at + 2);
    if (end != std::string::npos) answer.erase(at, end - at);
  }
  return answer;
}

// Length of the first complete answer in `in`, or 0. Every answer here
// carries a Content-Length.
size_t CompleteAnswer(const std::string& in) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  size_t body = end + 4;
  size_t cl = in.find("\r\nContent-Length: ");
  size_t len = 0;
  if (cl != std::string::npos && cl < end) len = std::stoul(in.substr(cl + 18, 20));
  return in.size() >= body + len ? body + len : 0;
}

bool RaiseOwnFileLimit(rlim_t want) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  return lim.rlim_cur >= want;
}

// The routes the load mixes, each with the answer a lone request gets.
struct Route {
  std::string name;
  std::string request;
  std::string answer;  // without Date
};

class Routes {
 public:
  Routes() {
    add("icon", Get("/favicon.ico"));
    add("page", Get("/"));
    for (int k = 0; k < kLinkCount; ++k)
      add("link " + std::to_string(k), Get(e2e::LinkPath(LinkUrl(k))));
  }
  // Fetches every route alone, and checks that those answers are right.
  void FetchReferences() {
    for (Route& r : all_) r.answer = WithoutDate(e2e::Exchange(r.request));
    const Route& icon = all_[0];
    EXPECT_EQ(icon.answer.substr(0, icon.answer.find("\r\n\r\n") + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: image/svg+xml; charset=us-ascii\r\n"
              "Content-Length: 485\r\n\r\n");
    EXPECT_TRUE(icon.answer.ends_with("</svg>")) << icon.answer;
    const Route& page = all_[1];
    EXPECT_TRUE(page.answer.starts_with(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "))
        << page.answer;
    EXPECT_NE(page.answer.find("Meine Links"), std::string::npos) << page.answer;
    for (int k = 0; k < kLinkCount; ++k)
      EXPECT_EQ(all_[2 + size_t(k)].answer,
                "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: " + LinkUrl(k) + "\r\n\r\n");
  }
  const Route& icon() const { return all_[0]; }
  const Route& page() const { return all_[1]; }
  const Route& link(size_t k) const { return all_[2 + k % kLinkCount]; }

 private:
  void add(std::string name, std::string request) {
    all_.push_back({std::move(name), std::move(request), {}});
  }
  std::vector<Route> all_;
};

// Answers that differed from the lone request's, per route.
class Mismatches {
 public:
  void Check(const Route& route, const std::string& got) {
    if (got == route.answer) return;
    auto& [count, sample] = by_route_[route.name];
    if (count++ == 0) sample = got;
  }
  void Fail(const std::string& route, const std::string& what) {
    auto& [count, sample] = by_route_[route];
    if (count++ == 0) sample = what;
  }
  void Report() const {
    for (const auto& [name, entry] : by_route_)
      ADD_FAILURE() << entry.first << " wrong answers for " << name << ", first:\n" << entry.second;
  }

 private:
  std::map<std::string, std::pair<size_t, std::string>> by_route_;
};

// Many clients at once on one epoll set: each connection sends its script of
// requests one after another, each after the answer to the one before.
class Crowd {
 public:
  Crowd(size_t count, std::vector<std::vector<const Route*>> scripts)
      : peers_(count), scripts_(std::move(scripts)) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  }
  ~Crowd() {
    CloseAll();
    ::close(ep_);
  }

  // Drives every connection until it has `upto` answers (or has failed).
  // At most `max_opening` connections are opening or waiting for their
  // first answers at a time, so the listen backlog never overflows.
  void Run(size_t upto, size_t max_opening, Clock::time_point deadline, Mismatches& bad) {
    size_t busy = 0, finished = 0, next_open = 0;
    for (size_t i = 0; i < peers_.size(); ++i) {
      Peer& p = peers_[i];
      if (p.fd < 0) continue;
      if (p.failed || p.answered >= upto) {
        ++finished;
      } else {
        ++busy;
        if (p.sent == p.answered) Send(i);
      }
    }
    epoll_event events[1024];
    while (finished < peers_.size() && Clock::now() < deadline) {
      while (next_open < peers_.size() && busy < max_opening) {
        if (peers_[next_open].fd < 0 && !peers_[next_open].failed) {
          if (Open(next_open)) {
            ++busy;
          } else {
            ++finished;
            bad.Fail(scripts_[next_open][0]->name, std::string("connect: ") + std::strerror(errno));
          }
        }
        ++next_open;
      }
      int n = ::epoll_wait(ep_, events, 1024, 100);
      for (int e = 0; e < n; ++e) {
        size_t i = events[e].data.u64;
        Peer& p = peers_[i];
        bool was_done = p.failed || p.answered >= upto;
        if (!was_done) Handle(i, events[e].events, upto, bad);
        if (!was_done && (p.failed || p.answered >= upto)) {
          ++finished;
          --busy;
        }
      }
    }
    for (size_t i = 0; i < peers_.size(); ++i) {
      Peer& p = peers_[i];
      if (!p.failed && p.answered < upto) {
        p.failed = true;
        bad.Fail(p.answered < scripts_[i].size() ? scripts_[i][p.answered]->name : "?",
                 p.fd < 0 ? "never connected (time is up)" : "no complete answer in time");
      }
    }
  }

  size_t Failed() const {
    size_t n = 0;
    for (const Peer& p : peers_) n += p.failed;
    return n;
  }

  void CloseAll() {
    for (Peer& p : peers_)
      if (p.fd >= 0) {
        ::close(p.fd);
        p.fd = -1;
      }
  }

 private:
  struct Peer {
    int fd = -1;
    bool connecting = false;
    bool failed = false;
    size_t sent = 0, answered = 0;
    std::string in, out;
    size_t out_off = 0;
  };

  bool Open(size_t i) {
    Peer& p = peers_[i];
    p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3333);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0 && errno != EINPROGRESS) {
      p.failed = true;
      return false;
    }
    p.connecting = rc != 0;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u64 = i;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, p.fd, &ev);
    Send(i);  // written once the connection stands
    return true;
  }

  void Send(size_t i) {
    Peer& p = peers_[i];
    p.out = scripts_[i][p.sent]->request;
    p.out_off = 0;
    ++p.sent;
    if (!p.connecting) Write(i);
  }

  void Write(size_t i) {
    Peer& p = peers_[i];
    while (p.out_off < p.out.size()) {
      ssize_t n = ::send(p.fd, p.out.data() + p.out_off, p.out.size() - p.out_off, MSG_NOSIGNAL);
      if (n > 0) {
        p.out_off += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      p.failed = true;
      return;
    }
    Watch(i, p.out_off < p.out.size());
  }

  void Watch(size_t i, bool writable) {
    epoll_event ev{};
    ev.events = EPOLLIN | (writable ? EPOLLOUT : 0u);
    ev.data.u64 = i;
    ::epoll_ctl(ep_, EPOLL_CTL_MOD, peers_[i].fd, &ev);
  }

  void Handle(size_t i, uint32_t events, size_t upto, Mismatches& bad) {
    Peer& p = peers_[i];
    const std::string& route = scripts_[i][std::min(p.answered, scripts_[i].size() - 1)]->name;
    if (p.connecting) {
      if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        p.failed = true;
        bad.Fail(route, std::string("connect: ") + std::strerror(err));
        return;
      }
      p.connecting = false;
    }
    if (p.out_off < p.out.size()) {
      Write(i);
      if (p.failed) {
        bad.Fail(route, "send failed");
        return;
      }
    }
    if (!(events & (EPOLLIN | EPOLLERR | EPOLLHUP))) return;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
      if (n > 0) {
        p.in.append(buf, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      p.failed = true;
      bad.Fail(route, "connection closed by the server after " + std::to_string(p.answered) +
                          " answers; unread: " + p.in);
      return;
    }
    while (size_t len = CompleteAnswer(p.in)) {
      if (p.answered >= p.sent) {
        p.failed = true;
        bad.Fail(route, "an answer nobody asked for: " + p.in);
        return;
      }
      bad.Check(*scripts_[i][p.answered], WithoutDate(p.in.substr(0, len)));
      p.in.erase(0, len);
      ++p.answered;
      if (p.answered < upto && p.answered < scripts_[i].size()) Send(i);
    }
  }

  std::vector<Peer> peers_;
  std::vector<std::vector<const Route*>> scripts_;
  int ep_ = -1;
};

TEST(Load, FiveThousandKeepAliveConnectionsAllGetCorrectAnswers) {
  constexpr size_t kConnections = 5000;
  ASSERT_TRUE(RaiseOwnFileLimit(kConnections + 100)) << "the hard limit on open files is too low";
  auto server = e2e::Server::WithLinks(LinkFile());
  ASSERT_TRUE(server->Running());
  Routes routes;
  routes.FetchReferences();
  size_t idle = e2e::SettledDescriptors(server->pid());

  // Each connection: the icon, then a link, the page and the icon again.
  std::vector<std::vector<const Route*>> scripts;
  for (size_t i = 0; i < kConnections; ++i)
    scripts.push_back({&routes.icon(), &routes.link(i), &routes.page(), &routes.icon()});
  Crowd crowd(kConnections, scripts);
  Mismatches bad;
  auto deadline = Clock::now() + 30s;

  // First every connection is opened and answered once, so that all of them
  // are open at the same time ...
  crowd.Run(1, 500, deadline, bad);
  if (crowd.Failed() != 0) {
    bad.Report();
    FAIL() << crowd.Failed() << " connections got no first answer";
  }
  EXPECT_EQ(e2e::OpenDescriptors(server->pid()), idle + kConnections);
  // ... then all of them ask at once, each waiting for its answers in turn.
  crowd.Run(scripts[0].size(), kConnections, deadline, bad);
  EXPECT_EQ(crowd.Failed(), 0u);
  bad.Report();

  crowd.CloseAll();
  EXPECT_EQ(e2e::WaitForDescriptors(server->pid(), idle, 5s), idle);
  EXPECT_TRUE(server->Running());
  EXPECT_EQ(server->Stderr(), "");
}

TEST(Load, HundredPipelinedRequestsAreAnsweredInOrder) {
  auto server = e2e::Server::WithLinks(LinkFile());
  Routes routes;
  routes.FetchReferences();
  // Alternating routes, the links in turn, so that any reordering shows.
  std::vector<const Route*> sent;
  std::string batch;
  for (size_t i = 0; i < 100; ++i) {
    const Route* r = i % 3 == 0   ? &routes.icon()
                     : i % 3 == 1 ? &routes.link(i / 3)
                                  : &routes.page();
    sent.push_back(r);
    batch += r->request;
  }
  int fd = e2e::Connect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(e2e::SendAll(fd, batch));
  for (size_t i = 0; i < sent.size(); ++i) {
    std::string got = WithoutDate(e2e::ReadAnswer(fd));
    ASSERT_EQ(got, sent[i]->answer) << "answer " << i << " (" << sent[i]->name << ")";
  }
  // Nothing more came, and the connection still serves.
  EXPECT_EQ(e2e::ReadFor(fd, 200), "");
  ASSERT_TRUE(e2e::SendAll(fd, routes.icon().request));
  EXPECT_EQ(WithoutDate(e2e::ReadAnswer(fd)), routes.icon().answer);
  ::close(fd);
}

}  // namespace
