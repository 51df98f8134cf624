// Fuzzes the connection machine, the very code the server runs. The first
// bytes of the input choose how the rest arrives (slices of 1 to 4096 bytes,
// fixed or varying), how the input ends (not at all, the peer's end, or a
// failed read) and which requests a handler answers on a worker or closes
// after; the rest is the byte stream. Each request is answered with its
// sequence number (a method outside the nine gets the route chain's 400).
// Besides the driver's checks at every step (offsets within the buffer, room
// whenever a read is asked, nothing after Close, only reads while draining,
// no wait with answers unwritten, a bounded number of steps), every run must
// answer each request it handed over exactly once and in order, write
// nothing after a closing answer, leave input unread only after one, and
// close once the peer has ended. The same bytes read as much as fits at a
// time must give the same requests: slicing may change when, never what.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection_driver.h"

namespace {

using connection_driver::Dispatched;
using connection_driver::Driver;
using connection_driver::WireAnswer;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "connection_fuzz: %s\n", what);
  std::abort();
}

struct Plan {
  std::vector<size_t> slices;  // empty: as much as fits
  bool peer_ends = false;
  int fail_errno = 0;
  uint32_t defer_mask = 0;  // request i is answered later when bit i % 32 is set
  uint32_t close_mask = 0;  // request i's handler asks to close when bit i % 32 is set
};

uint32_t Next(uint32_t& rng) {
  rng = rng * 1103515245u + 12345u;
  return rng >> 8;
}

Plan MakePlan(const uint8_t* c, size_t input_size) {
  Plan p;
  switch (c[0] & 3) {
    case 0: break;
    case 1: p.peer_ends = true; break;
    case 2:
      p.peer_ends = true;
      p.fail_errno = ECONNRESET;
      break;
    case 3:
      p.peer_ends = true;
      p.fail_errno = ETIMEDOUT;
      break;
  }
  uint32_t rng = uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
  if (c[0] & 4) p.defer_mask = Next(rng) | Next(rng) << 16;
  if (c[0] & 8) p.close_mask = 1u << (Next(rng) % 32);
  if (c[0] & 16) {
    p.slices.push_back(1 + (size_t(c[1]) << 8 | c[2]) % 4096);
  } else if (c[0] & 32) {
    // Mostly small slices, now and then a large one.
    for (size_t sum = 0; sum < input_size;) {
      uint32_t r = Next(rng);
      size_t n = r % 4 == 0 ? 1 + r / 4 % 4096 : 1 + r / 4 % 16;
      p.slices.push_back(n);
      sum += n;
    }
  }
  return p;
}

struct Run {
  std::vector<Dispatched> requests;
  int refusal = 0;  // the status of the refusal that ended the stream, or 0
};

// The nine methods that reach a route; any other is answered 400.
bool Accepted(const std::string& method) {
  for (const char* m : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
    if (method == m) return true;
  return false;
}

Run Drive(const std::string& input, const Plan& plan, bool defer) {
  Driver d(input, plan.slices, plan.peer_ends);
  d.fail_errno = plan.fail_errno;
  d.respond = [&](http::Response& r, const http::Request&, size_t i) {
    std::string seq = std::to_string(i);
    r.SetHeader("X-Seq", seq);
    r.SetBodyCopy("#" + seq);
    r.close = plan.close_mask >> (i % 32) & 1;
  };
  if (defer) d.defer = [&](size_t i) { return plan.defer_mask >> (i % 32) & 1; };

  Driver::End end;
  while ((end = d.Run()) == Driver::End::Waiting) {
    // The handler is still at work on its worker: the machine must only wait.
    Check(d.Run() == Driver::End::Waiting, "a step while a request is handled");
    d.Work();
  }
  if (!d.fault().empty()) std::fprintf(stderr, "connection_fuzz: %s\n", d.fault().c_str());
  Check(d.fault().empty(), "the driver's checks failed");
  Check(end != Driver::End::Stopped, "the run stopped");
  if (plan.peer_ends) Check(end == Driver::End::Closed, "no close after the peer ended");

  Run run;
  run.requests = d.dispatched();
  std::vector<WireAnswer> answers;
  auto bodiless = [&](size_t, const WireAnswer& a) {
    std::string seq = a.Header("X-Seq");
    return !seq.empty() && run.requests.at(std::stoul(seq)).method == "HEAD";
  };
  Check(connection_driver::ParseAnswers(d.written(), answers, bodiless), "unreadable output");
  size_t next = 0;
  for (size_t i = 0; i < answers.size(); ++i) {
    const WireAnswer& a = answers[i];
    if (a.status == 100) continue;
    bool last = i + 1 == answers.size();
    std::string seq = a.Header("X-Seq");
    if (seq.empty() && next < run.requests.size() && !Accepted(run.requests[next].method)) {
      // The route chain refuses the method itself, and the connection goes on.
      Check(a.status == 400 && a.body == "Invalid http method", "an unknown method's answer");
      Check(!a.Closes() || last, "an answer after a closing answer");
      ++next;
      continue;
    }
    if (seq.empty()) {
      // A refusal: the machine's own answer, always the last.
      Check(a.status == 400 || a.status == 408 || a.status == 413 || a.status == 431 ||
                a.status == 502,
            "a refusal with an unknown status");
      Check(a.Closes() && !a.body.empty(), "a refusal that does not close");
      Check(last, "an answer after a refusal");
      run.refusal = a.status;
      continue;
    }
    Check(seq == std::to_string(next), "an answer out of order, repeated or missing");
    Check(a.status == 200, "a handler's answer changed");
    if (run.requests[next].method != "HEAD") Check(a.body == "#" + seq, "an answer's body changed");
    Check(!a.Closes() || last, "an answer after a closing answer");
    ++next;
  }
  Check(next == run.requests.size(), "a request handed over but never answered");
  // Input is left unread only after an answer that says the connection closes.
  bool said_close = !answers.empty() && answers.back().Closes();
  if (end == Driver::End::Starved || !said_close)
    Check(d.fed() == input.size(), "input left unread without a closing answer");
  return run;
}

bool SameRequest(const Dispatched& a, const Dispatched& b) {
  return a.method == b.method && a.target == b.target && a.protocol == b.protocol &&
         a.headers == b.headers && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::string input(reinterpret_cast<const char*>(data) + 4, size - 4);
  Plan plan = MakePlan(data, input.size());

  Run sliced = Drive(input, plan, true);
  Plan whole = plan;
  whole.slices.clear();
  Run reference = Drive(input, whole, false);

  Check(sliced.requests.size() == reference.requests.size(),
        "the slicing changed how many requests were read");
  for (size_t i = 0; i < sliced.requests.size(); ++i)
    Check(SameRequest(sliced.requests[i], reference.requests[i]), "the slicing changed a request");
  // A refused head quotes what was buffered, so the word "timeout" may be
  // among the bytes in one case and not in the other: 400 and 408 are one.
  auto kind = [](int status) { return status == 408 ? 400 : status; };
  Check(kind(sliced.refusal) == kind(reference.refusal), "the slicing changed the refusal");
  return 0;
}
