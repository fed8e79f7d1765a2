#pragma once
// The device node-property rules built into the library, and the source that
// reads them (or a file "node_props.xml" in the working directory instead).

#include "nodes/common/node_props_context.hpp"

#include <memory>

namespace orvex {

// The name under which an override file is looked for.
inline constexpr char kDeviceNodePropsFileName[] = "node_props.xml";

// The embedded device rules document.
NodePropsArray deviceNodePropsArray();

// A source named "node_props.xml" over the embedded document, without callbacks.
std::shared_ptr<GenericNodePropsContext> makeDeviceNodePropsContext();

}  // namespace orvex
