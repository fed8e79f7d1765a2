#pragma once
// The bytes the process's allocator has handed out and not taken back, as
// the tests that hold modules to a memory bound measure them: the sanitizer
// runtime's count where a sanitizer replaces the allocator (its resident
// pages hold the sanitizer's shadow as well), glibc's otherwise.

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OX_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OX_TEST_SANITIZER_HEAP 1
#endif
#endif

#ifdef OX_TEST_SANITIZER_HEAP
// The sanitizer runtime's count; its header is not installed with every
// compiler.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace orvex::testing {

inline uint64_t allocatedBytes() {
#ifdef OX_TEST_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// What the process holds, as a test that stops a module before it takes
// the machine measures it: its resident bytes, or under a sanitizer the
// allocator's count, for the resident pages hold the sanitizer's shadow and
// quarantine as well (ThreadSanitizer's build: 430 MB for the 360 MB that six
// servers and their sessions allocate).
inline uint64_t processBytes() {
#ifdef OX_TEST_SANITIZER_HEAP
  return allocatedBytes();
#else
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace orvex::testing
