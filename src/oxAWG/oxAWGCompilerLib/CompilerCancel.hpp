#pragma once
// The one way a compile asks its caller whether to stop. An exception thrown
// by the callback passes through unchanged; a true answer ends the compile
// with the interrupt every stage reports, so that a shortened result (a
// truncated waveform, a half-emitted program) is never taken for a finished
// one.

#include "threading/cancel_callback.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <memory>

namespace orvex::awg {

inline void throwIfCancelled(const std::shared_ptr<CancelCallback>& cancel) {
  if (cancel && (*cancel)()) OX_THROW(OXInterruptException("Compiler interrupted."));
}

inline void throwIfCancelled(const std::weak_ptr<CancelCallback>& cancel) { throwIfCancelled(cancel.lock()); }

}  // namespace orvex::awg
