// Blocking workers: threads for work that may block (opening and reading a
// file), so that it never holds an event-loop thread. Threads are started
// while every worker is busy, up to a bound; when no thread can be started
// the jobs wait for the workers there are.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace net {

class Workers {
 public:
  explicit Workers(size_t max_threads) : max_threads_(max_threads) {}

  // Queues `job` for a worker. False when no worker runs and none can be
  // started (a thread limit, no memory): the caller must run it itself.
  bool Submit(std::function<void()> job);

 private:
  void Run();

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;  // workers waiting for a job
  size_t threads_ = 0;
};

}  // namespace net
