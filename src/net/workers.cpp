#include "net/workers.h"

#include <new>
#include <system_error>
#include <thread>

namespace net {

bool Workers::Submit(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (idle_ == 0 && threads_ < max_threads_) {
    try {
      std::thread([this] { Run(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      // Out of threads for now: the workers there are take the job.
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
