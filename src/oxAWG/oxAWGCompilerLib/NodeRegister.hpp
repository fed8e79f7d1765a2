#pragma once
// The device register behind a node that a sequencer program may write, and
// the per-device-type tables from device-relative node path to it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace orvex::awg {

// How a node's value is encoded in the words of its write.
enum NodeValueType : uint32_t {
  eNODE_INT32 = 0,
  eNODE_INT64 = 1,
  eNODE_FLOAT32 = 2,
  eNODE_FLOAT64 = 3,
  eNODE_OSC_FREQUENCY = 4,
  eNODE_PHASE_DEGREES = 5,
};

struct NodeRegister {
  uint32_t address = 0;
  uint32_t valueType = eNODE_INT32;
  // Written through the dedicated sequence, which sends `target` instead of
  // `address`; `target` is 0 wherever this is false.
  bool dedicated = false;
  uint32_t target = 0;

  // The 32-bit value words one write of the node sends; also what the image
  // records beside the address of every written node.
  uint32_t wordCount() const {
    return valueType == eNODE_INT64 || valueType == eNODE_FLOAT64 || valueType == eNODE_OSC_FREQUENCY ? 2 : 1;
  }
};

inline bool operator==(const NodeRegister& a, const NodeRegister& b) {
  return a.address == b.address && a.valueType == b.valueType && a.dedicated == b.dedicated &&
         a.target == b.target;
}
inline bool operator!=(const NodeRegister& a, const NodeRegister& b) { return !(a == b); }

// Keys are device-relative paths ("demods/3/timeconstant"), compared byte by
// byte and matched exactly.
using NodeRegisterMap = std::map<std::string, NodeRegister>;

// One builder per table; each call makes a new table that the caller owns.
// Device types 16 and 32 share the table of type 16.
std::unique_ptr<NodeRegisterMap> buildRegisterTableType1();
std::unique_ptr<NodeRegisterMap> buildRegisterTableType2();
std::unique_ptr<NodeRegisterMap> buildRegisterTableType4();
std::unique_ptr<NodeRegisterMap> buildRegisterTableType8();
std::unique_ptr<NodeRegisterMap> buildRegisterTableType16();

}  // namespace orvex::awg
