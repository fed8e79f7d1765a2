#pragma once
// The sink a compile tells how far it got. The base is a complete sink that
// ignores every report, so a compile without a registered sink needs no
// special case.

namespace orvex::awg {

class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  // The fraction of the work done, 0.0 to 1.0.
  virtual void progress(double /*fraction*/) {}
};

}  // namespace orvex::awg
