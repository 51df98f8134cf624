#include "net/workers.h"

#include <new>
#include <system_error>
#include <thread>

namespace net {

bool Workers::Submit(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A worker that waits takes one queued job: only those beyond the queue
  // are free for this one. Counting a woken worker that has not yet taken
  // its job would put this job behind one that may block for ever.
  if (idle_ <= queue_.size() && threads_ < max_threads_) {
    try {
      std::thread([this] { Run(); }).detach();
      ++threads_;
    } catch (...) {
      // Out of threads or memory for now: the workers there are take the
      // job. std::thread throws std::system_error or std::bad_alloc.
    }
  }
  if (threads_ == 0) return false;
  try {
    queue_.push_back(std::move(job));
  } catch (const std::bad_alloc&) {
    return false;  // no memory for the queue: the caller runs the job
  }
  cv_.notify_one();
  return true;
}

void Workers::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return !queue_.empty(); });
    --idle_;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace net
