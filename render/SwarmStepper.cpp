/*
 * Hands one job at a time to a long-lived worker thread, while the calling thread consumes the
 * counts the job publishes. One mutex guards the state both sides share; wake_ signals the worker
 * and progress_ the caller. Just the newest count is kept, so several publishes can reach consume
 * as one larger n.
 */
#include "render/SwarmStepper.h"

#include <sched.h>

namespace glimvex {

SwarmStepper::SwarmStepper() {
  publish_ = [this](size_t n) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      published_ = n;
    }
    progress_.notify_one();
  };
  // Started last, because loop() may use publish_ and the other members at once.
  thread_ = std::thread([this] { loop(); });
}

SwarmStepper::~SwarmStepper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool SwarmStepper::worthwhile() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return std::thread::hardware_concurrency() > 1;
  return CPU_COUNT(&cpus) > 1;
}

void SwarmStepper::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return job_ != nullptr || quit_; });
    if (quit_) return;
    const Job* job = job_;
    lock.unlock();
    std::exception_ptr error;
    try {
      (*job)(publish_);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // Cleared under the same lock that sets done_, so the worker's next wait cannot pick up a
    // finished job again.
    job_ = nullptr;
    error_ = error;
    done_ = true;
    progress_.notify_one();
  }
}

void SwarmStepper::run(const Job& job, const std::function<void(size_t)>& consume) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    done_ = false;
    published_ = 0;
    error_ = nullptr;
  }
  wake_.notify_one();
  size_t consumed = 0;
  for (;;) {
    size_t ready;
    bool done;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Counts are cumulative: after 4000 has been consumed, 8000 wakes this and a repeated 4000
      // does not.
      progress_.wait(lock, [&] { return published_ > consumed || done_; });
      ready = published_;
      done = done_;
    }
    if (ready > consumed) {
      consume(ready);
      consumed = ready;
    }
    if (done) break;  // `ready` was read with `done`: nothing follows it
  }
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace glimvex
