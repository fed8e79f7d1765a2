#pragma once
// Module results handed to the client one chunk at a time: the module event
// is one block (fixed fields, the chunk header record, the values) owned by
// the module's pointer repository, reused while large enough and replaced by
// a larger one when a chunk does not fit.

#include "modules/common/core_module.hpp"
#include "oxAPI.h"

#include <cstdint>

namespace orvex {

class PointerRepository;

inline constexpr uint64_t kModuleEventHeaderOffset = 288;
inline constexpr uint64_t kModuleEventValueOffset = 472;

// The block size for `valueBytes` bytes of values: the smallest power of two
// of at least 1024 that holds them after the fixed part.
uint64_t moduleEventBlockSize(uint64_t valueBytes);

// Fills `*slot` (a null pointer asks for a new event) from chunk `index`
// (0 the oldest) of the entry's node. A chunk that cannot be read, an index
// outside the node's chunks and data that events cannot carry are refused
// with ApiCommandException before anything is read; an event that `blocks`
// does not hold gives std::bad_alloc. `*slot` changes only when a new block
// replaces it.
void fillModuleEvent(const ModuleResultEntry& entry, uint64_t index, OXModuleEvent** slot,
                     PointerRepository& blocks);

}  // namespace orvex
