#pragma once
// One bound, in bytes, on what the modules of a process keep in memory
// together: the records of a history, the frames, grids and spectra that
// wait for a read, the samples buffered for cutting. A stream faster than
// the reads would otherwise take the machine. The bound is in bytes, and
// only in bytes, so that no count, duration or buffer size that a user sets
// changes because of it.
//
// The rule is the same in every module: at the bound the module goes on
// measuring, a history lets its oldest finished results go (in batches, so
// that an append's cost stays flat), a buffer lets its oldest samples go
// (and a frame or grid that loses samples to it is not flagged complete),
// and the run says so once at warning, with the bound.
//
// The bound is a quarter of what the process may have: the machine's
// physical memory, or the address-space limit where one is set and lower. A
// quarter leaves room for the program, the data server, a read's copy of
// what the modules held and a save being written; a fixed size would be too
// small on a large machine and too large on a small one.
//
// It is one bound for the process, not one per module: a bound per module
// let a program of four modules take the whole of a limited address space
// and fail with what they held. Each module counts what it keeps into one
// sum (ModuleMemoryShare), and a module may hold what the others leave of
// the bound, but never less than its share, the bound over the modules that
// hold anything: a slow module beside a fast one keeps its share, and none
// lets go for another's growth while it holds less. A module above what it
// may hold lets go at its next look, also one that does not measure (the
// command pass looks), so the sum comes back within the bound.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex {

// The bound of the modules of the process in bytes; read from the machine
// once.
uint64_t moduleMemoryBound() noexcept;

// Tests run the bound small; 0 gives the machine's bound back. It applies to
// every module from their next look at it.
void setModuleMemoryBoundForTesting(uint64_t bytes) noexcept;

// What the modules of the process hold together, as they counted it.
uint64_t modulesMemoryHeld() noexcept;

// Tests make the end of memory: the next command pass of a module of type
// `module` ("scopeModule") throws std::bad_alloc, as an allocation of its
// step would; failStepIfAskedForTesting is that pass's look.
void failNextStepForTesting(std::string_view module);
void failStepIfAskedForTesting(std::string_view module);

// One module's part of the process's sum. The module says what it holds
// (hold) whenever that changes, from its own thread, and asks what it may
// hold (allowance) when it grows; any thread may read both. Leaving, it
// takes its bytes out of the sum.
class ModuleMemoryShare {
 public:
  ModuleMemoryShare() noexcept = default;
  ~ModuleMemoryShare() { hold(0); }
  ModuleMemoryShare(const ModuleMemoryShare&) = delete;
  ModuleMemoryShare& operator=(const ModuleMemoryShare&) = delete;

  void hold(uint64_t bytes) noexcept;
  uint64_t held() const noexcept { return held_.load(std::memory_order_relaxed); }
  // The bound less what the other modules hold, but at least the bound over
  // the modules that hold anything, this one counted.
  uint64_t allowance() const noexcept;
  bool over() const noexcept { return held() > allowance(); }

 private:
  std::atomic<uint64_t> held_{0};
};

// "The <module> module reached its memory bound of <N> MiB (a quarter of the
// memory this process may have): its oldest <gone> are let go.", with the
// module's type name ("scopeModule"), what goes ("finished records") and the
// process's bound (moduleMemoryBound, which the modules share); a bound
// below a MiB (a test's) with two decimals ("0.25 MiB").
std::string memoryBoundWarning(std::string_view module, std::string_view gone, uint64_t bound);

// Logs the warning above once a run: `newRun` at each execute (or restart)
// lets the next `reached` log again.
class MemoryBoundNotice {
 public:
  void newRun() noexcept { said_ = false; }
  // True the first time in a run, when it logged.
  bool reached(std::string_view module, std::string_view gone, uint64_t bound);
  bool said() const noexcept { return said_; }

 private:
  bool said_ = false;
};

}  // namespace orvex
