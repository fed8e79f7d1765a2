#pragma once
// The demodulator-sample container's own member: the trimming that gives the
// demodulator nodes of a tree a common first sample. Included by OxData.hpp
// only (its traits live in OxDataTraits.hpp).

namespace orvex {

// Drops the leading samples of the last chunk before `timestamp` and moves
// `timestamp` to the first sample kept; earlier chunks are never touched.
// False (nothing dropped) while the chunk's data cannot reach the time.
template <>
bool oxData<CoreDemodSample>::alignToTimestamp(uint64_t& timestamp);

}  // namespace orvex
