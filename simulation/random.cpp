#include "simulation/random.h"

#include <cstring>

namespace glimvex {

SwarmRandom::SwarmRandom() {
  std::memset(state_, 0, sizeof state_);
  // The table glibc starts rand() from is the one srandom(1) makes.
  initstate_r(1, state_, sizeof state_, &rand_);
  // A zero drand48_data is what an unseeded drand48() starts from: its first
  // draw sets the multiplier and the addend, and leaves the state at zero.
  std::memset(&drand_, 0, sizeof drand_);
}

SwarmRandom& SwarmRandom::operator=(const SwarmRandom& other) {
  if (this == &other) return *this;
  std::memcpy(state_, other.state_, sizeof state_);
  // random_data points into the state it works on: the same places of ours.
  auto rebase = [&](int32_t* p) {
    return p ? reinterpret_cast<int32_t*>(state_ + (reinterpret_cast<const char*>(p) - other.state_)) : nullptr;
  };
  rand_ = other.rand_;
  rand_.fptr = rebase(other.rand_.fptr);
  rand_.rptr = rebase(other.rand_.rptr);
  rand_.state = rebase(other.rand_.state);
  rand_.end_ptr = rebase(other.rand_.end_ptr);
  drand_ = other.drand_;
  return *this;
}

void SwarmRandom::reseed(uint32_t seed) {
  srandom_r(seed, &rand_);
  srand48_r(static_cast<long>(seed), &drand_);
}

int SwarmRandom::rand() {
  int32_t r = 0;
  random_r(&rand_, &r);
  return r;
}

double SwarmRandom::drand48() {
  double d = 0;
  drand48_r(&drand_, &d);
  return d;
}

}  // namespace glimvex
