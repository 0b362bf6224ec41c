// A thread of its own for the swarm's step, so that the main thread only
// feeds the GL: while the driver works through the quads of the bugs stepped
// so far, the next bugs are stepped and their corners worked out here.
//
// Only one thread steps at a time and the bugs keep their order, so the
// random draws and every bug's state are those of a step on the main thread;
// the main thread waits inside run() until the step is over, so the camera
// frame cannot be replaced while a bug reads it (the controller replaces it
// from a timer on the main thread).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace glimvex {

class SwarmStepper {
 public:
  // `publish(n)`: the first n quads are ready for the GL.
  using Publish = std::function<void(size_t)>;
  using Job = std::function<void(const Publish& publish)>;

  SwarmStepper();
  ~SwarmStepper();
  SwarmStepper(const SwarmStepper&) = delete;
  SwarmStepper& operator=(const SwarmStepper&) = delete;

  // Runs `job` on the stepping thread and, on this one, `consume(n)` for
  // every larger n the job publishes, in order, until the job has returned
  // and the last n has been consumed. An exception from the job is thrown
  // here once the quads published before it have been consumed.
  void run(const Job& job, const std::function<void(size_t)>& consume);

  // Whether stepping on a thread of its own can pay here: not on one core.
  static bool worthwhile();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_, progress_;
  const Job* job_ = nullptr;
  bool quit_ = false;
  bool done_ = false;
  size_t published_ = 0;
  std::exception_ptr error_;
  Publish publish_;
  std::thread thread_;
};

}  // namespace glimvex
