#pragma once
// What the histories of one module hold in memory, kept as their chunks
// come and go: a count per node of the bytes of each chunk, oldest first,
// so that an append measures its own chunk and nothing else (a walk of
// every chunk at every append made its cost grow with the history). At the
// bound (what the module's ModuleMemoryShare allows it beside the other
// modules, or moduleMemoryBound without one) the module lets its oldest
// finished chunks go, a sixteenth of the bound beyond what is needed, so
// that the next drop waits for that much more and an append's cost stays
// flat. Every change of the count is told to the share.
//
// follow() after a node changed: it forgets the chunks that left the
// node's front (a read, a trim), measures the newest one again (it may be
// filling) and counts those appended since. A node whose chunks are not
// those it counted is counted again whole. forget() after a read or a reset
// that replaced the nodes, whose chunks are counted again at their next
// follow().

#include "modules/common/memory_bound.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace orvex {

// What a chunk holds in memory: its elements, its header and what every
// chunk costs beside them (control blocks, its slot in the node and here).
template <class T>
uint64_t chunkMemorySize(const oxDataChunk<T>& chunk) noexcept {
  uint64_t bytes = sizeof(oxDataChunk<T>) + sizeof(ChunkHeader) + 160;
  bytes += (chunk.data.capacity() - chunk.data.size()) * sizeof(T);
  for (const T& element : chunk.data) bytes += element.memorySize();
  return bytes;
}

class HistoryBytes {
 public:
  // `share`, where given, outlives this count.
  explicit HistoryBytes(ModuleMemoryShare* share = nullptr) noexcept : share_(share) {}

  // The bytes every node followed holds.
  uint64_t held() const noexcept { return held_; }
  // What the module may hold now.
  uint64_t allowance() const noexcept {
    return share_ != nullptr ? share_->allowance() : moduleMemoryBound();
  }

  template <class T>
  void follow(const oxData<T>& node) {
    Ledger& ledger = ledgers_[&node];
    const auto& chunks = node.chunks();
    while (!ledger.chunks.empty() && (chunks.empty() || ledger.chunks.front().chunk != chunks.front().get()))
      popFront(ledger);
    const std::size_t known = ledger.chunks.size();
    if (known > chunks.size() || (known > 0 && chunks[known - 1].get() != ledger.chunks.back().chunk)) {
      while (!ledger.chunks.empty()) popFront(ledger);
      return follow(node);
    }
    if (known > 0) {
      Entry& newest = ledger.chunks.back();
      held_ -= newest.bytes;
      newest.bytes = chunkMemorySize(*chunks[known - 1]);
      held_ += newest.bytes;
    }
    for (std::size_t i = known; i < chunks.size(); ++i) {
      ledger.chunks.push_back({chunks[i].get(), chunkMemorySize(*chunks[i])});
      held_ += ledger.chunks.back().bytes;
    }
    publish();
  }

  // How many of the `chunks` oldest the module lets go to hold at most
  // `bound` less a sixteenth of it, taking each as the mean of what is held
  // (`chunks` counts those of every node alike: the sweeper's loops, the
  // zoom FFT's spectra); the newest always stays. 0 within the bound.
  std::size_t toLetGo(std::size_t chunks, uint64_t bound) const noexcept {
    if (held_ <= bound || chunks < 2) return 0;
    const uint64_t target = bound - bound / 16;
    const uint64_t mean = held_ / chunks;
    const uint64_t excess = held_ - target;
    const uint64_t count = mean == 0 ? chunks : (excess + mean - 1) / mean;
    return static_cast<std::size_t>(std::min<uint64_t>(count, chunks - 1));
  }

  void forget() noexcept {
    ledgers_.clear();
    held_ = 0;
    publish();
  }

 private:
  struct Entry {
    const void* chunk;
    uint64_t bytes;
  };
  struct Ledger {
    std::deque<Entry> chunks;
  };
  void popFront(Ledger& ledger) noexcept {
    held_ -= ledger.chunks.front().bytes;
    ledger.chunks.pop_front();
  }
  void publish() noexcept {
    if (share_ != nullptr) share_->hold(held_);
  }

  ModuleMemoryShare* share_;
  std::unordered_map<const void*, Ledger> ledgers_;
  uint64_t held_ = 0;
};

}  // namespace orvex
