#pragma once
// Passes over a finished element tree that run before it is written.

#include "oxInterface/oxCore/mat/mat_base.hpp"

#include <cstdint>

namespace orvex::mat {

// Bytes the element takes in the file: tag, data, children and padding.
std::uint64_t elementSize(const MATBase& element);

// The size pass: fills every byte count that is not in the small form,
// children first. Every count and dimension of the tree is checked against
// its field in the file, so that a tree the file cannot represent fails here,
// before a byte is written.
void updateByteCounts(MATBase& element);

// Empties the names of every element at depth 3 or more, so that only the
// top-level variables keep theirs when called with the root and depth 0.
void clearNestedNames(MATBase& element, std::uint64_t depth);

// clearNestedNames(root, 0), then updateByteCounts(root), in one pass over
// the tree.
void prepareForWriting(MATBase& root);

}  // namespace orvex::mat
