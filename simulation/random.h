// The swarm's random numbers: one state per module view, so that two views in
// one process draw sequences of their own. The numbers are those of the C
// library's rand() and drand48() (glibc): rand() is random() on a 128-byte
// TYPE_3 state, which is what srand() seeds, and drand48() the 48-bit linear
// congruence. A view seeded with N draws what a process seeded with srand(N)
// and srand48(N) drew, call for call.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace glimvex {

class SwarmRandom {
 public:
  // The states of a process that never seeded: rand() as after srand(1),
  // drand48() from its all-zero state (which no srand48 seed gives).
  SwarmRandom();
  // As after srand(seed) and srand48(seed).
  explicit SwarmRandom(uint32_t seed) : SwarmRandom() { reseed(seed); }
  // A copy goes on with the same numbers, independently of the original.
  SwarmRandom(const SwarmRandom& other) { *this = other; }
  SwarmRandom& operator=(const SwarmRandom& other);

  void reseed(uint32_t seed);
  // What rand() would return next: 0..RAND_MAX.
  int rand();
  // What drand48() would return next: [0, 1).
  double drand48();

 private:
  char state_[128];
  random_data rand_{};
  drand48_data drand_{};
};

}  // namespace glimvex
