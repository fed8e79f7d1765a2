#include "oxInterface/oxCore/nodedata/PointerRepository.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <limits>
#include <new>

namespace orvex {

PointerRepository::~PointerRepository() {
  if (!blocks_.empty()) {
    try {
      OX_LOG(logging::Severity::info) << "Memory leak detected: " << static_cast<uint64_t>(blocks_.size())
                                      << " pointers are still in repository on lifecycle end. They will be "
                                         "forcibly freed.";
    } catch (...) {
      // The blocks are freed below whether the record could be written or not.
    }
  }
  for (void* block : blocks_) ::operator delete(block);
}

void* PointerRepository::allocate(uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  void* block = ::operator new(static_cast<std::size_t>(size));
  try {
    blocks_.insert(block);
  } catch (...) {
    ::operator delete(block);
    throw;
  }
  return block;
}

void PointerRepository::deallocate(void* address) {
  const auto found = blocks_.find(address);
  if (found == blocks_.end()) OX_THROW(OXException("Attempt to free untracked memory."));
  blocks_.erase(found);
  ::operator delete(address);
}

void* PointerRepository::reallocate(void* address, uint64_t size) {
  deallocate(address);
  return allocate(size);
}

bool PointerRepository::contains(const void* address) const {
  return blocks_.count(const_cast<void*>(address)) != 0;
}

}  // namespace orvex
