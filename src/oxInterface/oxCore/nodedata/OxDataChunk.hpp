#pragma once
// One chunk of a node's data: its timing record, its records and its shared
// header. Chunks are shared objects so that whole chunks move between nodes
// without copying their records.

#include "oxAPI.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

// The timing record at the head of every chunk: the sample-loss settings,
// what the detector learned and found, the trigger and the newest timestamp.
struct ContinuousTime {
  bool detectSampleLoss = false;
  bool fillHoles = false;
  bool throwOnSampleLoss = false;
  uint64_t minDelta = 0;
  bool pendingDeviation = false;
  bool dataLoss = false;
  bool blockLoss = false;
  bool rateChange = false;
  bool invalidDelta = false;
  uint64_t trigger = 0;
  uint64_t lastTimestamp = 0;
};
static_assert(sizeof(ContinuousTime) == 40);

// Copies the settings and the newest timestamp; what the detector learned,
// its findings and the trigger stay behind.
void copyChunkTiming(const ContinuousTime& from, ContinuousTime& to) noexcept;

// The C interface's chunk-header record, 184 bytes.
using ApiChunkHeader = OXChunkHeader;
static_assert(sizeof(ApiChunkHeader) == 184);

struct ChunkHeader {
  uint64_t systemTime = 0;
  uint64_t createdTimestamp = 0;
  uint64_t changedTimestamp = 0;
  uint32_t flags = 0;
  uint32_t moduleFlags = 0;
  uint64_t chunkSizeBytes = 0;
  std::string name;
  uint32_t status = 0;
  uint32_t groupIndex = 0;
  uint32_t color = 0;
  uint32_t activeRow = 0;
  uint64_t triggerNumber = 0;
  uint32_t gridRows = 0;
  uint32_t gridCols = 0;
  uint32_t gridReserved = 0;
  int32_t gridMode = 0;
  int32_t gridOperation = 0;
  int32_t gridDirection = 0;
  uint32_t gridRepetitions = 0;
  double gridColDelta = 0;
  double gridColOffset = 0;
  double gridRowDelta = 0;
  double gridRowOffset = 0;
  double gridBandwidth = 0;
  double gridCenter = 0;
  double gridNenbw = 0;

  static constexpr uint32_t finishedFlag = 0x1;
  static constexpr uint32_t selectedStatus = 0x1;
  static constexpr uint32_t colorStatus = 0x2;
  static constexpr uint32_t nameStatus = 0x4;

  // All zero, flags included: the headers the nodes make themselves.
  ChunkHeader() = default;
  // A header stamped now, flags 0x38.
  ChunkHeader(uint64_t timestamp, std::string name);

  void setFlag(uint32_t mask, bool on) noexcept { flags = on ? (flags | mask) : (flags & ~mask); }
  bool isFinished() const noexcept { return (flags & finishedFlag) != 0; }
  bool flagBit3() const noexcept { return (flags & 0x8u) != 0; }
  // Replaces the whole word by `value` placed at the mask's lowest bit and
  // masked; a zero mask changes nothing.
  void setModuleFlagsField(uint32_t mask, uint32_t value) noexcept;

  static void clearApiChunkHeader(ApiChunkHeader& record) noexcept;
  static void toApiChunkHeader(ApiChunkHeader& record, const ChunkHeader& header) noexcept;
};

template <class T>
struct oxDataChunk {
  ContinuousTime timing;
  std::vector<T> data;
  std::shared_ptr<ChunkHeader> header = std::make_shared<ChunkHeader>();

  oxDataChunk() = default;
  // Deep: records copied to storage of their size, a header of its own.
  oxDataChunk(const oxDataChunk& other)
      : timing(other.timing),
        data(other.data),
        header(other.header ? std::make_shared<ChunkHeader>(*other.header)
                            : std::make_shared<ChunkHeader>()) {}
  oxDataChunk& operator=(const oxDataChunk&) = delete;

  void pushBack(const T& record) { data.push_back(record); }
  // Empties the chunk for reuse: records gone (capacity kept), timing zeroed,
  // a fresh all-zero header. The header is zeroed in place when nobody else
  // holds it, so that steady recycling allocates nothing.
  void recycle() {
    data.clear();
    timing = ContinuousTime{};
    if (header.use_count() == 1) {
      *header = ChunkHeader{};
    } else {
      header = std::make_shared<ChunkHeader>();
    }
  }
};

// Cuts the capacity of a recycled chunk back to `expected` records when it
// holds more than twice that and the need is at least 21 records; otherwise
// keeps it.
void reserveSamplesLog(std::size_t capacity, std::size_t expected);
template <class T>
void reserveSamples(oxDataChunk<T>& chunk, std::size_t expected) {
  if (expected < 21 || chunk.data.capacity() <= 2 * expected) return;
  reserveSamplesLog(chunk.data.capacity(), expected);
  std::vector<T>(chunk.data.begin(), chunk.data.end()).swap(chunk.data);
  if (chunk.data.capacity() < expected) chunk.data.reserve(expected);
}

}  // namespace orvex
