#pragma once
// The compile-time model of an AWG core's waveform cache: one linear address
// range that is filled from the front while there is room and otherwise
// gives the best-fitting gap, evicting whatever the new allocation overlaps.
// Waveforms too large for their share are given a streaming buffer.

#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

class CacheException : public OXException {
 public:
  explicit CacheException(const std::string& message)
      : OXException(message.empty() ? std::string("Cache Exception") : message) {}
};

class Cache {
 public:
  enum State : uint32_t {
    Resident = 0,
    // Playing now; the space becomes free when the next play starts.
    PlayingThenFree = 1,
    // Playing now; stays resident afterwards.
    Playing = 2,
    Free = 3,
  };

  // Shared between a cache and its copies: a state change made through one
  // is seen by all, an insertion or eviction only by the cache that made it.
  struct Pointer {
    uint32_t position = 0;
    uint32_t size = 0;
    // Streaming: the address bits that both halves of the buffer share.
    uint32_t toggleMask = 0;
    // Streaming: half-buffer segments the waveform passes in; 1 when whole.
    uint32_t segmentCount = 1;
    WaveformPtr waveform;
    uint32_t state = Free;
  };
  using PointerPtr = std::shared_ptr<Pointer>;

  Cache(uint32_t size, uint32_t granularity, bool singleSlot);

  uint32_t getSize() const { return size_; }
  std::shared_ptr<Cache> copy() const { return std::make_shared<Cache>(*this); }
  const std::vector<PointerPtr>& pointers() const { return *list_; }

  // Whole when `whole` is set or the share of the free space (free space /
  // divisor) exceeds the size; otherwise a streaming buffer.
  PointerPtr allocate(const WaveformPtr& waveform, uint32_t size, uint32_t divisor, bool whole);
  // mode 0 whole, 1 streaming (rounded to twice the granularity).
  PointerPtr allocateAligned(const WaveformPtr& waveform, uint32_t size, uint32_t mode);
  PointerPtr getBestPosition(uint32_t need, bool secondPass);
  void insertPointer(const PointerPtr& pointer);
  // The same place and size, holding a waveform of the same name.
  bool contains(const PointerPtr& pointer) const;
  void markResident(const PointerPtr& pointer);
  // mode 3 frees the space after the play, any other keeps it resident.
  void setPlaying(const PointerPtr& pointer, uint32_t mode);

 private:
  std::vector<PointerPtr>& ownList();

  uint32_t size_;
  uint32_t granularity_;
  bool singleSlot_;
  // Shared with copies until one of them inserts or evicts: the planner
  // copies the cache for every branch arm and loop body, and most of them
  // only play.
  std::shared_ptr<std::vector<PointerPtr>> list_;
};

}  // namespace orvex::awg
