#pragma once
// The record of the memory blocks a module hands to client programs, which
// hand them back later through the exported interface.

#include <cstdint>
#include <set>

namespace orvex {

// Owns every block it hands out; frees only those and refuses other
// addresses, so a client that returns a foreign or freed pointer gets an
// error instead of corrupting the heap. Blocks left at the end are logged as
// a leak and freed. Not thread-safe: one user at a time.
class PointerRepository {
 public:
  PointerRepository() = default;
  ~PointerRepository();
  PointerRepository(const PointerRepository&) = delete;
  PointerRepository& operator=(const PointerRepository&) = delete;

  void* allocate(uint64_t size);
  // Throws OXException "Attempt to free untracked memory." for an address not
  // handed out here (null included); nothing changes then.
  void deallocate(void* address);
  // Frees the old block and hands out a new one; contents are not kept.
  void* reallocate(void* address, uint64_t size);
  bool contains(const void* address) const;

 private:
  std::set<void*> blocks_;
};

}  // namespace orvex
