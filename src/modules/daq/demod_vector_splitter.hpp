#pragma once
// Turns the demodulator vectors that some instruments stream (blocks of a
// vector transfer, many samples each) back into ordinary demodulator-sample
// events, which is the only form of demodulator data the acquisition
// handles. Events of every other kind pass untouched.

#include "oxAPI.h"
#include "oxInterface/oxCore/signals/TrqVectorData.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace orvex {
class ClientSession;
}

namespace orvex::daq {

// The vectors of one node path: all but the last are complete and wait to be
// handed out in order; the last is being assembled.
class DemodVectorSplitter {
 public:
  // What one event's value area holds of demodulator samples.
  static constexpr uint64_t kChunkSamples = OX_EVENT_DATA_SIZE / sizeof(OXDemodSample);

  explicit DemodVectorSplitter(ClientSession& session);

  // Adds a vector block (other value types are ignored). A transfer that
  // completes gets its time-stamp step in device ticks; one that failed is
  // dropped. A failing conversion (no device in the path, no time base)
  // drops the vector and leaves with the session's exception.
  void feed(const OXEvent& event);
  // Writes the next chunk of the oldest complete vector into `event` as
  // demodulator samples; false, touching nothing, when none is complete.
  bool next(OXEvent& event);

 private:
  // The vector being assembled starts afresh, transfer state included.
  void restartLast();

  ClientSession& session_;
  std::deque<TrqDemodulatorVectorData> vectors_;
  uint64_t emitted_ = 0;
};

class DemodVectorSplitters {
 public:
  explicit DemodVectorSplitters(ClientSession& session);

  // Gives the event to the splitter of its path, made on first sight
  // whatever the event's kind.
  void feed(const OXEvent& event);
  // The next chunk of any splitter, with the splitter's path upper-cased.
  bool next(OXEvent& event);
  // Empties an event that still holds a vector block; true when it did.
  static bool dropVectorEvent(OXEvent& event);
  // Forgets the splitters of `path`, compared without regard to case.
  void remove(const std::string& path);
  void clear();

 private:
  ClientSession& session_;
  std::unordered_map<std::string, DemodVectorSplitter> splitters_;
};

}  // namespace orvex::daq
