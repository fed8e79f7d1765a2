#pragma once
// One bound, in bytes, on what a module keeps in memory: the records of a
// history, the frames, grids and spectra that wait for a read, the samples
// buffered for cutting. A stream faster than the reads would otherwise take
// the machine. The bound is in bytes, and only in bytes, so that no count,
// duration or buffer size that a user sets changes because of it.
//
// The rule is the same in every module: at the bound the module goes on
// measuring, a history lets its oldest finished results go (in batches, so
// that an append's cost stays flat), a buffer lets its oldest samples go
// (and a frame or grid that loses samples to it is not flagged complete),
// and the run says so once at warning, with the bound.
//
// The bound is a quarter of what the process may have: the machine's
// physical memory, or the address-space limit where one is set and lower. A
// quarter leaves room for the program, the data server and a second module
// on a lab machine; a fixed size would be too small on a large machine and
// too large on a small one.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex {

// The bound of one module in bytes; read from the machine once.
uint64_t moduleMemoryBound() noexcept;

// Tests run the bound small; 0 gives the machine's bound back. It applies to
// every module from their next look at it.
void setModuleMemoryBoundForTesting(uint64_t bytes) noexcept;

// "The <module> module reached its memory bound of <N> MiB (a quarter of the
// memory this process may have): its oldest <gone> are let go.", with the
// module's type name ("scopeModule") and what goes ("finished records");
// a bound below a MiB (a test's) with two decimals ("0.25 MiB").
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
