/*
 * Puts scripted values in front of the C library's random generators and builds the worlds, frames
 * and log captures the tests use. Each replaced generator takes the front of its queue first and
 * falls through to the real function once that queue is empty. The queues and the call count are
 * shared by the whole process, so the fixture clears them before and after each test.
 */
#include "support.h"

#include <dlfcn.h>

#include <cstdlib>

namespace {
std::deque<int>& randQueue() {
  static std::deque<int> q;
  return q;
}
std::deque<double>& drandQueue() {
  static std::deque<double> q;
  return q;
}
int& callCount() {
  static int n = 0;
  return n;
}
template <typename F>
F libcSymbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool scriptedRand(int& value) {
  // Counted before the queue is checked, so draws passed on to the real generator count too;
  // drand48 draws do not.
  callCount()++;
  auto& q = randQueue();
  if (q.empty()) return false;
  value = q.front();
  q.pop_front();
  return true;
}

bool scriptedDrand(double& value) {
  auto& q = drandQueue();
  if (q.empty()) return false;
  value = q.front();
  q.pop_front();
  return true;
}
}  // namespace

// The swarm draws through a view's own state (random_r, drand48_r); the free
// helpers through the process's rand(). Both are scripted alike.
extern "C" int random_r(struct random_data* buf, int32_t* result) noexcept {
  // A scripted draw leaves buf untouched, so the real sequence does not move on.
  int v = 0;
  if (scriptedRand(v)) {
    *result = v;
    return 0;
  }
  static auto real = libcSymbol<int (*)(struct random_data*, int32_t*)>("random_r");
  return real(buf, result);
}

extern "C" int drand48_r(struct drand48_data* buf, double* result) noexcept {
  if (scriptedDrand(*result)) return 0;
  static auto real = libcSymbol<int (*)(struct drand48_data*, double*)>("drand48_r");
  return real(buf, result);
}

extern "C" int rand() noexcept {
  int v = 0;
  if (scriptedRand(v)) return v;
  static auto real = libcSymbol<int (*)()>("rand");
  return real();
}

extern "C" double drand48() noexcept {
  double v = 0;
  if (scriptedDrand(v)) return v;
  static auto real = libcSymbol<double (*)()>("drand48");
  return real();
}

namespace testsupport {

void Script::rand(std::initializer_list<int> values) { randQueue().insert(randQueue().end(), values); }
void Script::drand48(std::initializer_list<double> values) { drandQueue().insert(drandQueue().end(), values); }
void Script::clear() {
  randQueue().clear();
  drandQueue().clear();
  callCount() = 0;
}
int Script::randCalls() { return callCount(); }
bool Script::exhausted() { return randQueue().empty() && drandQueue().empty(); }

std::unique_ptr<Frame> indexFrame() {
  auto f = std::make_unique<Frame>();
  // The first two values encode the index: pixel 1000 gets 232 and 3, and 3 * 256 + 232 = 1000.
  for (int i = 0; i < glimvex::kFramePixels; ++i) f->set(i, i % 256, i / 256, 7);
  return f;
}

void publish(glimvex::ParameterTable& table, std::unique_ptr<Frame> frame) {
  // Must come before the move, which leaves frame null.
  table.srcData = frame ? frame->bitmapData() : nullptr;
  table.camImg = std::move(frame);
}

void setWorldFor(glimvex::ParameterTable& table, float w, float h) {
  table.winSize.height = 480;
  // Only the ratio of w to h counts: 1440 by 900 gives a width of 768.
  table.winSize.width = (w / h) * 480;
  table.xratio = (1 / (table.winSize.width + 1)) * 200;
  table.yratio = 0.3118503f;
}

LogCapture::LogCapture() {
  glimvex::setLogObserver([this](const std::string& m) { lines.push_back(m); });
}
// The observer holds this, so it must be gone before lines is.
LogCapture::~LogCapture() { glimvex::setLogObserver({}); }

void SwarmTest::SetUp() {
  Script::clear();
  table.random.reseed(1);
  setWorldFor(table, 640, 480);
}

void SwarmTest::TearDown() { Script::clear(); }

}  // namespace testsupport
