/*
 * Combines a process-wide flag, set once and never cleared, with a per-thread mark, so that only
 * threads inside an interface call are interrupted.
 */
#include "threading/process_end.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <atomic>

namespace orvex::threading {
namespace {

std::atomic<bool> ending{false};
thread_local bool insideCall = false;

}  // namespace

// Only the outermost scope clears the mark, so a nested call's end leaves it set.
InterfaceCallScope::InterfaceCallScope() noexcept : outer_(!insideCall) { insideCall = true; }

InterfaceCallScope::~InterfaceCallScope() {
  if (outer_) insideCall = false;
}

void beginProcessEnd() noexcept { ending.store(true, std::memory_order_release); }

bool processEnding() noexcept { return ending.load(std::memory_order_acquire); }

void endCallIfProcessEnding() {
  if (insideCall && processEnding()) throwProcessEnding();
}

void throwProcessEnding() {
  OX_THROW(ApiConnectionException("The process is ending: its connections are being closed."));
}

}  // namespace orvex::threading
