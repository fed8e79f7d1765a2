#pragma once
// Sizes and names of the element types of vector values. The numbering is
// OXVectorElementType_enum of the C interface and is shared with the wire
// protocols and the settings files.

#include "oxAPI.h"

#include <cstdint>
#include <string>

namespace orvex {

// Bytes per element; 0 for an invalid type. Never throws.
uint32_t elementSize(OXVectorElementType_enum type) noexcept;
// Bytes per element; throws through elementTypeError for an invalid type.
uint64_t elementSizeChecked(OXVectorElementType_enum type);
// Throws OXTypeMismatchException naming the type.
[[noreturn]] void elementTypeError(OXVectorElementType_enum type);

// Exact, case-sensitive names: "uint8" ... "complex_double". Unknown texts and
// invalid types throw OXException.
OXVectorElementType_enum stringToElementType(const std::string& text);
std::string elementTypeToString(OXVectorElementType_enum type);

// The name of the signed 64-bit integer type in value-conversion messages.
std::string typeNameInt64();

}  // namespace orvex
