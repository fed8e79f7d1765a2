#pragma once
// The library's error vocabulary: the text and class of every result code.

#include "oxAPI.h"

#include <string>

namespace orvex {

// Text of a result code; "Unknown error code" for codes without an entry.
// The reference stays valid for the lifetime of the loaded library, so it may
// be handed to C callers without copying.
const std::string& resultMessage(OXResult_enum code) noexcept;

// Class of a result code: 0 for success, 0x4000 for 0x4000..0x4005, 0x8000
// for everything else (negative and unknown codes included).
OXResult_enum resultBase(OXResult_enum code) noexcept;

}  // namespace orvex
