#include "camera/camera_opening.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"
#include "platform/media/gst_util.h"

namespace glimvex {
namespace {

// Waited for, at most, when an opening is cancelled: its thread looks at the
// flag every few milliseconds, unless a driver holds it in the kernel.
constexpr auto kCancelGrace = std::chrono::milliseconds(50);

double now() { return systemClock().nowSeconds(); }

}  // namespace

// Shared by the opening and its thread: whichever lets go last frees it.
struct CameraOpening::State {
  std::atomic<bool> cancel{false};
  mutable std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  OpenedCapture result;
  std::string error;
  bool busy = false;
};

std::unique_ptr<CameraOpening> CameraOpening::begin(const CameraOptions& options) {
  std::unique_ptr<CameraOpening> self(new CameraOpening);
  self->state_ = std::make_shared<State>();
  self->overdueAt_ = now() + options.openTimeoutSeconds;
  gst::ensureInitialised();  // once, on the main thread
  CameraOptions patient = options;
  patient.openTimeoutSeconds = std::max(options.openTimeoutSeconds, kPatienceSeconds);
  patient.pacedClock = nullptr;
  std::thread([state = self->state_, patient] {
    OpenedCapture opened;
    opened.picture = std::make_unique<OffscreenPicture>();
    std::string why;
    opened.capture = GstCapture::open(patient, *opened.picture, &why, &state->cancel);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->result = std::move(opened);
    state->error = why;
    state->busy = !state->result && GstCapture::lastOpenWasBusy();
    state->done = true;
    state->ended.notify_all();
  }).detach();
  return self;
}

CameraOpening::~CameraOpening() {
  state_->cancel = true;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->ended.wait_for(lock, kCancelGrace, [this] { return state_->done; });
  // A capture that opened meanwhile goes down here; one still opening goes
  // down on its own thread, which keeps the state alive until then.
  OpenedCapture unused = std::move(state_->result);
  lock.unlock();
}

bool CameraOpening::finished() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->done;
}

bool CameraOpening::succeeded() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->done && state_->result;
}

bool CameraOpening::overdue() const { return !finished() && now() > overdueAt_; }

std::string CameraOpening::error() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->done) return "the source delivered no picture";
  return state_->error;
}

bool CameraOpening::busy() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->done && state_->busy;
}

OpenedCapture CameraOpening::take() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::move(state_->result);
}

}  // namespace glimvex
