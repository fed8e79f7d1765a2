#include "oxAWG/oxAWGCompilerLib/Cache.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"

#include <algorithm>

namespace orvex::awg {
namespace {

bool samePlace(const Cache::Pointer& a, const Cache::Pointer& b) {
  return a.position == b.position && a.size == b.size;
}

// The same allocation: place, size and the name of the waveform.
bool sameAllocation(const Cache::Pointer& a, const Cache::Pointer& b) {
  return samePlace(a, b) && a.waveform && b.waveform && a.waveform->name == b.waveform->name;
}

bool locked(const Cache::Pointer& p) { return p.waveform && p.waveform->cacheHeld; }

}  // namespace

Cache::Cache(uint32_t size, uint32_t granularity, bool singleSlot)
    : size_(size),
      granularity_(granularity),
      singleSlot_(singleSlot),
      list_(std::make_shared<std::vector<PointerPtr>>()) {}

std::vector<Cache::PointerPtr>& Cache::ownList() {
  if (list_.use_count() > 1) list_ = std::make_shared<std::vector<PointerPtr>>(*list_);
  return *list_;
}

Cache::PointerPtr Cache::allocate(const WaveformPtr& waveform, uint32_t size, uint32_t divisor, bool whole) {
  uint32_t used = 0;
  for (const auto& p : pointers()) {
    if (p->state != Free) used += p->size;
  }
  const uint32_t share = (size_ - used) / std::max(divisor, 1u);
  if (share > size || whole) return allocateAligned(waveform, size, 0);
  // A share of 0 or 1 leaves no buffer to stream through (the split below
  // would divide by zero): the cache is as good as full.
  if (share < 2) OX_THROW(CacheException(formatMessage(21)));
  const uint32_t a = size / share + 1;
  const uint32_t halfCache = size_ / 2;
  const uint32_t b = halfCache == 0 ? 0 : size / halfCache;
  const uint32_t chunk = size / std::max(a, b);
  PointerPtr p = allocateAligned(waveform, chunk, 1);
  const uint32_t half = p->size / 2;
  p->toggleMask = ~((p->position + half) ^ p->position);
  p->segmentCount = half == 0 ? 1 : size / half + 1;
  return p;
}

Cache::PointerPtr Cache::allocateAligned(const WaveformPtr& waveform, uint32_t size, uint32_t mode) {
  const uint32_t unit = std::max(granularity_, 1u) * (mode == 1 ? 2u : 1u);
  const uint32_t rounded = size % unit == 0 ? size : (size / unit + 1) * unit;
  PointerPtr p = getBestPosition(rounded, false);
  p->state = Resident;
  p->waveform = waveform;
  insertPointer(p);
  return p;
}

Cache::PointerPtr Cache::getBestPosition(uint32_t need, bool secondPass) {
  auto p = std::make_shared<Pointer>();
  p->size = need;
  if (singleSlot_) return p;
  if (pointers().empty()) {
    ownList().push_back(p);
    return p;
  }
  if (!secondPass) {
    const Pointer& last = *pointers().back();
    const uint32_t end = last.position + last.size;
    if (size_ - end >= need) {
      p->position = end;
      return p;
    }
    return getBestPosition(need, true);
  }
  uint32_t prevEnd = 0;
  uint32_t bestGap = size_;
  uint32_t best = size_;
  for (const auto& q : pointers()) {
    if (q->state == Free || locked(*q)) continue;
    const uint32_t gap = q->position - prevEnd;
    if (gap == need) {
      best = prevEnd;
      break;
    }
    if (gap > need && gap < bestGap) {
      bestGap = gap;
      best = prevEnd;
    }
    prevEnd = q->position + q->size;
  }
  if (best != size_) {
    p->position = best;
    return p;
  }
  uint32_t tail = 0;
  for (const auto& q : pointers()) {
    if (q->state != Free && !locked(*q)) tail = q->position + q->size;
  }
  if (size_ - tail >= need) {
    p->position = tail;
    return p;
  }
  OX_THROW(CacheException(formatMessage(21)));
}

void Cache::insertPointer(const PointerPtr& pointer) {
  const Pointer& p = *pointer;
  const auto overlaps = [&p, &pointer](const PointerPtr& q) {
    // The record itself may already stand in the list (the first allocation
    // of an empty cache puts it there): never list it twice.
    if (q == pointer) return true;
    if (q->position >= p.position) return q->position < p.position + p.size;
    return q->position + q->size > p.position;
  };
  auto& list = ownList();
  list.erase(std::remove_if(list.begin(), list.end(), overlaps), list.end());
  const auto at =
      std::find_if(list.begin(), list.end(), [&p](const PointerPtr& q) { return q->position > p.position; });
  list.insert(at, pointer);
}

bool Cache::contains(const PointerPtr& pointer) const {
  if (!pointer) return false;
  return std::any_of(pointers().begin(), pointers().end(),
                     [&pointer](const PointerPtr& q) { return sameAllocation(*q, *pointer); });
}

void Cache::markResident(const PointerPtr& pointer) {
  if (!pointer) return;
  for (const auto& q : pointers()) {
    if (sameAllocation(*q, *pointer)) {
      q->state = Resident;
      return;
    }
  }
}

void Cache::setPlaying(const PointerPtr& pointer, uint32_t mode) {
  if (!pointer) OX_THROW(CacheException(formatMessage(22)));
  for (const auto& q : pointers()) {
    if (q->state == Playing || q->state == PlayingThenFree) {
      q->state = q->state == Playing ? Resident : Free;
      break;
    }
  }
  // The list is in position order: the first of the same place is among
  // those at the same position.
  const auto& list = pointers();
  auto at = std::lower_bound(list.begin(), list.end(), pointer->position,
                             [](const PointerPtr& q, uint32_t position) { return q->position < position; });
  for (; at != list.end() && (*at)->position == pointer->position; ++at) {
    if ((*at)->size == pointer->size) {
      (*at)->state = mode == 3 ? PlayingThenFree : Playing;
      return;
    }
  }
}

}  // namespace orvex::awg
