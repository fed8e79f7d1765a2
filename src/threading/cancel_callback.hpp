#pragma once
// Asked by long-running work (transfers of large vectors, sequencer compiles)
// whether to stop. It lives below every layer that polls it, so that a
// client session and the compiler share one interface.

namespace orvex {

class CancelCallback {
 public:
  virtual ~CancelCallback() = default;
  // True asks the running work to stop; it may also throw to abort it.
  virtual bool operator()() = 0;
};

}  // namespace orvex
