#pragma once
// The golden event value areas of tests/data/oxCore/node_events.txt (see
// make_node_events.py there), as poll events.

#include "../GoldenFiles.hpp"
#include "../NodeTestEvents.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace orvex::testing {

inline std::unique_ptr<OXEvent> goldenEvent(const std::string& name, uint32_t count,
                                            const std::string& path = "/DEV1/N") {
  static const std::map<std::string, golden::GoldenElement> table =
      golden::readGoldenElements(golden::goldenPath("node_events.txt"));
  const golden::GoldenElement& element = table.at(name);
  return makeEvent(element.valueType, count, element.bytes, path);
}

}  // namespace orvex::testing
