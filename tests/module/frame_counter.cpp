// Replaces the global operator new / delete of the test program.
#include "frame_counter.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "simulation/globals.h"

namespace {

constexpr size_t kSlots = 256;
std::atomic<void*> g_blocks[kSlots];
std::atomic<size_t> g_made{0};

void* allocate(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  if (size == static_cast<size_t>(glimvex::kFrameBytes)) {
    g_made.fetch_add(1);
    for (auto& slot : g_blocks) {
      void* expected = nullptr;
      if (slot.compare_exchange_strong(expected, p)) break;
    }
  }
  return p;
}

void release(void* p) {
  if (!p) return;
  for (auto& slot : g_blocks) {
    void* expected = p;
    if (slot.compare_exchange_strong(expected, nullptr)) break;
  }
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace glimvex::test {

size_t liveFrameBlocks() {
  size_t n = 0;
  for (auto& slot : g_blocks) n += slot.load() != nullptr;
  return n;
}

size_t frameBlocksMade() { return g_made.load(); }

}  // namespace glimvex::test
