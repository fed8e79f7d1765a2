#pragma once
// The scope module's settings, read in place by its processors on the module
// thread. The processors write `error` and `errorChanged` back; the module
// publishes what they set.

#include "modules/common/memory_bound.hpp"

#include <cstdint>

namespace orvex::scope {

// What the histories of one module hold together, kept up to date by their
// appenders (a running count, never a walk), and the bound on it.
struct ScopeMemory {
  uint64_t held = 0;
  // 0: what `share` allows the module beside the others, or
  // moduleMemoryBound() without one; tests set a small one.
  uint64_t bound = 0;
  // The module's part of the process's sum, told every change of `held`.
  ModuleMemoryShare* share = nullptr;
  MemoryBoundNotice notice;

  uint64_t allowance() const noexcept {
    return bound != 0 ? bound : share != nullptr ? share->allowance() : moduleMemoryBound();
  }
  // The bound the warning names: the process's, which the modules share.
  uint64_t named() const noexcept { return bound != 0 ? bound : moduleMemoryBound(); }
  void publish() const noexcept {
    if (share != nullptr) share->hold(held);
  }
};

struct ScopeSettings {
  uint64_t historyLength = 100;
  bool clearHistory = false;
  uint64_t records = 0;
  bool recordsChanged = false;
  uint64_t error = 0;
  bool errorChanged = false;
  double externalScaling = 1.0;
  int32_t mode = 1;
  bool lastReplace = false;
  long long averagerWeight = 10;
  bool averagerRestart = false;
  uint32_t resamplingMode = 0;
  int32_t fftWindow = 0;
  bool fftPower = false;
  bool fftSpectralDensity = false;
  // Not a parameter: the bytes of layout that the history's entries may
  // hold for samples not yet come (kMaxScopeUnfilledBytes); tests shrink it.
  uint64_t unfilledBound = uint64_t{512} << 20;
  ScopeMemory memory;
};

}  // namespace orvex::scope
