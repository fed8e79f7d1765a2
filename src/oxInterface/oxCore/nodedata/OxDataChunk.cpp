/*
 * Handles the parts of a chunk that do not depend on its record type: carrying timing settings
 * over to another chunk, stamping a header and flattening a header into the C interface's record.
 * The containers call the timing copy whenever they reuse a chunk.
 */
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"

#include "logging/logging.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orvex {

// The containers pass a target whose timing has just been zeroed, so the fields left out, minDelta
// and dataLoss among them, start again from zero there.
void copyChunkTiming(const ContinuousTime& from, ContinuousTime& to) noexcept {
  to.detectSampleLoss = from.detectSampleLoss;
  to.fillHoles = from.fillHoles;
  to.throwOnSampleLoss = from.throwOnSampleLoss;
  to.lastTimestamp = from.lastTimestamp;
}

// systemTime counts whole seconds of the system clock, while both timestamps start equal to the
// given one.
ChunkHeader::ChunkHeader(uint64_t timestamp, std::string headerName)
    : systemTime(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count())),
      createdTimestamp(timestamp),
      changedTimestamp(timestamp),
      flags(0x38),
      name(std::move(headerName)) {}

void ChunkHeader::setModuleFlagsField(uint32_t mask, uint32_t value) noexcept {
  if (mask == 0) return;
  // Ends because the mask has a bit set. Mask 0xF0 with value 3 gives shift 4 and the word 0x30;
  // value 0x1F loses its top bit and gives 0xF0.
  uint32_t shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  moduleFlags = (value << shift) & mask;
}

void ChunkHeader::clearApiChunkHeader(ApiChunkHeader& record) noexcept {
  std::memset(&record, 0, sizeof record);
}

// Bytes not assigned here keep what the record held; clearing the record first leaves no remains.
// gridReserved is not carried over.
void ChunkHeader::toApiChunkHeader(ApiChunkHeader& record, const ChunkHeader& header) noexcept {
  record.systemTime = header.systemTime;
  record.createdTimestamp = header.createdTimestamp;
  record.changedTimestamp = header.changedTimestamp;
  record.flags = header.flags;
  record.moduleFlags = header.moduleFlags;
  record.status = header.status;
  record.chunkSizeBytes = header.chunkSizeBytes;
  record.triggerNumber = header.triggerNumber;
  // A long name is cut so that the last byte stays zero and the text is always terminated.
  const std::size_t length = std::min<std::size_t>(header.name.size(), sizeof record.name - 1);
  std::memset(record.name, 0, sizeof record.name);
  std::memcpy(record.name, header.name.data(), length);
  record.groupIndex = header.groupIndex;
  record.color = header.color;
  record.activeRow = header.activeRow;
  record.gridRows = header.gridRows;
  record.gridCols = header.gridCols;
  record.gridMode = header.gridMode;
  record.gridOperation = header.gridOperation;
  record.gridDirection = header.gridDirection;
  record.gridRepetitions = header.gridRepetitions;
  record.gridColDelta = header.gridColDelta;
  record.gridColOffset = header.gridColOffset;
  record.gridRowDelta = header.gridRowDelta;
  record.gridRowOffset = header.gridRowOffset;
  record.gridBandwidth = header.gridBandwidth;
  record.gridCenter = header.gridCenter;
  record.gridNenbw = header.gridNenbw;
}

void reserveSamplesLog(std::size_t capacity, std::size_t expected) {
  OX_LOG(logging::Severity::debug) << "Buffer shrinking from " << capacity << " to " << expected;
}

}  // namespace orvex
