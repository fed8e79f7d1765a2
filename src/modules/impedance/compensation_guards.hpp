#pragma once
// Device settings that a compensation switches for a group of traces: each
// guard writes the temporary value when it is made and the normal value
// when it ends. A destructor logs a failed write and never throws; a
// constructor that fails part way writes back what it had written.

#include "utils/text/path_placeholders.hpp"

#include <cstdint>
#include <string>

namespace orvex {
class ClientSession;
}

namespace orvex::impedance {

// Switches the voltage input of an NP instrument off; other families are
// left alone.
class SetVoltageInputOff {
 public:
  SetVoltageInputOff(uint32_t deviceFamily, const std::string& device, ClientSession& session);
  ~SetVoltageInputOff();
  SetVoltageInputOff(const SetVoltageInputOff&) = delete;
  SetVoltageInputOff& operator=(const SetVoltageInputOff&) = delete;

 private:
  std::string path_;
  ClientSession& session_;
  bool switchedOff_ = false;
};

// Two-terminal measurement while it lives, four-terminal afterwards.
class SetTwoTerminalMode {
 public:
  SetTwoTerminalMode(const std::string& device, ClientSession& session);
  ~SetTwoTerminalMode();
  SetTwoTerminalMode(const SetTwoTerminalMode&) = delete;
  SetTwoTerminalMode& operator=(const SetTwoTerminalMode&) = delete;

 private:
  std::string path_;
  ClientSession& session_;
};

// A fixed input range chosen once by the instrument's autorange, instead of
// the impedance unit's automatic range, while it lives.
class SetManualInputRange {
 public:
  SetManualInputRange(const std::string& device, ClientSession& session);
  ~SetManualInputRange();
  SetManualInputRange(const SetManualInputRange&) = delete;
  SetManualInputRange& operator=(const SetManualInputRange&) = delete;

 private:
  // Back to the impedance unit's automatic input range.
  void restoreAutoRange();

  ClientSession& session_;
  PathPlaceholders placeholders_;
};

}  // namespace orvex::impedance
