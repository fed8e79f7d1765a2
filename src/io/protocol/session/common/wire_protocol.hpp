#pragma once

#include <cstdint>

namespace orvex {

// The wire protocols; the numbering is shared with kernel descriptors.
enum class WireProtocol : int32_t { binmsg = 0, capnp = 1 };

}  // namespace orvex
