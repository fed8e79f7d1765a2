#include "utils/vector/vector_element_type.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <array>

namespace orvex {

namespace {

struct ElementTypeInfo {
  const char* name;
  uint32_t size;
};

// Indexed by the enumeration value.
constexpr std::array<ElementTypeInfo, 9> kElementTypes{{
    {"uint8", 1},
    {"uint16", 2},
    {"uint32", 4},
    {"uint64", 8},
    {"float", 4},
    {"double", 8},
    {"asciiz", 1},
    {"complex_float", 8},
    {"complex_double", 16},
}};

// Negative values read as unsigned are far out of range, hence invalid too.
bool isValid(OXVectorElementType_enum type) noexcept {
  return static_cast<uint32_t>(type) < kElementTypes.size();
}

}  // namespace

uint32_t elementSize(OXVectorElementType_enum type) noexcept {
  return isValid(type) ? kElementTypes[static_cast<uint32_t>(type)].size : 0;
}

uint64_t elementSizeChecked(OXVectorElementType_enum type) {
  if (!isValid(type)) {
    elementTypeError(type);
  }
  return kElementTypes[static_cast<uint32_t>(type)].size;
}

void elementTypeError(OXVectorElementType_enum type) {
  OX_THROW(OXTypeMismatchException("Unknown vector element type " + std::to_string(type)));
}

OXVectorElementType_enum stringToElementType(const std::string& text) {
  for (std::size_t i = 0; i < kElementTypes.size(); ++i) {
    if (text == kElementTypes[i].name) {
      return static_cast<OXVectorElementType_enum>(i);
    }
  }
  OX_THROW(OXException("Unrecognised text found while converting to OXVectorElementType_enum"));
}

std::string elementTypeToString(OXVectorElementType_enum type) {
  if (!isValid(type)) {
    OX_THROW(OXException("Unsupported OXVectorElementType_enum value " + std::to_string(type) +
                         " found while converting to text"));
  }
  return kElementTypes[static_cast<uint32_t>(type)].name;
}

std::string typeNameInt64() { return "int64_t"; }

}  // namespace orvex
