#include "nodes/common/device_node_props.hpp"

#include <cstddef>

namespace orvex {

namespace embedded {
// Defined by the source generated from node_props.xml.
extern const unsigned char nodePropsXml[];
extern const std::size_t nodePropsXmlSize;
}  // namespace embedded

NodePropsArray deviceNodePropsArray() { return {embedded::nodePropsXml, embedded::nodePropsXmlSize}; }

std::shared_ptr<GenericNodePropsContext> makeDeviceNodePropsContext() {
  return std::make_shared<GenericNodePropsContext>(kDeviceNodePropsFileName, deviceNodePropsArray());
}

}  // namespace orvex
