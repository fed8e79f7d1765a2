#pragma once
// Variable types of the sequencer language, the rule that gives the type of
// a two-operand result, and the tag that classifies evaluation results
// beside their type.

#include "utils/exceptions/exceptions.hpp"

#include <cstdint>
#include <string>

namespace orvex::awg {

enum VarType : uint32_t {
  eNOTYPE = 0,
  eVOID = 1,
  eVAR = 2,
  eSTRING = 3,
  eCONST = 4,
  eWAVE = 5,
  eCVAR = 6,
};

enum ValueTag : uint32_t {
  eTAG_NONE = 0,
  eTAG_BOOL = 1,
  eTAG_ARG = 2,
  eTAG_VECT = 3,
};

class VarTypeException : public OXException {
 public:
  explicit VarTypeException(const std::string& message)
      : OXException(message.empty() ? std::string("VarType Exception") : message) {}
};

// "notype" for 0 and for every code outside the table.
std::string varTypeToString(uint32_t type);

// The type of a binary operation on operands of the two types. The table is
// deliberately not symmetric (string with const is string, const with string
// is wave). Throws VarTypeException for a code outside 0 to 6.
VarType combineVarTypes(uint32_t first, uint32_t second);

// "none" for 0 and for every code outside the table.
std::string valueTagToString(uint32_t tag);

// A missing tag yields to the other; otherwise arg wins over bool, and two
// vect give none.
ValueTag combineValueTags(uint32_t first, uint32_t second);

}  // namespace orvex::awg
