// Replaces the global operator new / delete of the test program.
#include "frame_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#include "simulation/ParameterTable.h"

namespace {

// A fixed array, because a growing container would call operator new from inside operator new. It
// has static storage, so allocations made by other files' static constructors can already use it.
constexpr size_t kSlots = 256;
std::atomic<void*> g_blocks[kSlots];
std::atomic<size_t> g_made{0};

void* allocateAligned(size_t size, size_t align) {
  if (align < sizeof(void*)) align = sizeof(void*);
  void* p = nullptr;
  // A request for 0 bytes becomes 1, so a null result means failure and not an empty block.
  if (posix_memalign(&p, align, size ? size : 1) != 0) return nullptr;
  return p;
}

void* allocate(size_t size, size_t align = alignof(std::max_align_t)) {
  void* p = align > alignof(std::max_align_t) ? allocateAligned(size, align) : std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  // Compares the size as requested, so a block even one byte larger or smaller is not counted.
  if (size == static_cast<size_t>(glimvex::kFrameBytes)) {
    g_made.fetch_add(1);
    for (auto& slot : g_blocks) {
      // Set anew for each slot: a failed exchange overwrites it with the pointer found there. If
      // all 256 slots are taken, the block counts as made but not as live.
      void* expected = nullptr;
      if (slot.compare_exchange_strong(expected, p)) break;
    }
  }
  return p;
}

void release(void* p) {
  if (!p) return;
  // Plain delete passes no size, so each non-null pointer is looked up. The slot is emptied before
  // the free; afterwards another thread could get the same address and register it, and that new
  // entry would be wiped.
  for (auto& slot : g_blocks) {
    void* expected = p;
    if (slot.compare_exchange_strong(expected, nullptr)) break;
  }
  // Memory from posix_memalign also goes back through free, so aligned and plain blocks share this
  // path.
  std::free(p);
}

}  // namespace

// Every form, so that all of the program's (and its libraries') blocks come
// from one allocator, whichever form allocates and whichever frees.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, std::align_val_t a) { return allocate(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return allocate(size, static_cast<size_t>(a)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, static_cast<size_t>(a));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(size, a, t);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace glimvex::test {

// Takes no lock, so the number is exact only while no other thread makes or frees frames. After
// two frames made and one freed, this grows by 1 and frameBlocksMade by 2.
size_t liveFrameBlocks() {
  size_t n = 0;
  for (auto& slot : g_blocks) n += slot.load() != nullptr;
  return n;
}

size_t frameBlocksMade() { return g_made.load(); }

}  // namespace glimvex::test
