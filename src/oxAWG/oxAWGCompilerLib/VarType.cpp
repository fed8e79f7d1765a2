#include "oxAWG/oxAWGCompilerLib/VarType.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"

namespace orvex::awg {

namespace {

constexpr uint32_t kTypeCount = 7;

// Rows by the first operand, columns by the second; the notype row is
// handled before the lookup (the result is the second operand's type).
constexpr VarType kCombined[kTypeCount][kTypeCount] = {
    {eNOTYPE, eVOID, eVAR, eSTRING, eCONST, eWAVE, eCVAR},
    {eVOID, eVOID, eVAR, eSTRING, eVAR, eWAVE, eVAR},
    {eVAR, eVOID, eVAR, eSTRING, eVAR, eWAVE, eVAR},
    {eSTRING, eVOID, eVAR, eSTRING, eSTRING, eWAVE, eSTRING},
    {eCONST, eVOID, eVAR, eWAVE, eCONST, eWAVE, eCVAR},
    {eWAVE, eVOID, eVAR, eWAVE, eWAVE, eWAVE, eWAVE},
    {eCVAR, eVOID, eVAR, eWAVE, eCVAR, eWAVE, eCVAR},
};

}  // namespace

std::string varTypeToString(uint32_t type) {
  switch (type) {
    case eVOID:
      return "void";
    case eVAR:
      return "var";
    case eSTRING:
      return "string";
    case eCONST:
      return "const";
    case eWAVE:
      return "wave";
    case eCVAR:
      return "cvar";
    default:
      return "notype";
  }
}

VarType combineVarTypes(uint32_t first, uint32_t second) {
  if (first >= kTypeCount || second >= kTypeCount) {
    OX_THROW(VarTypeException(formatMessageSS(141, varTypeToString(first), varTypeToString(second))));
  }
  if (first == eNOTYPE) return static_cast<VarType>(second);
  return kCombined[first][second];
}

std::string valueTagToString(uint32_t tag) {
  switch (tag) {
    case eTAG_BOOL:
      return "bool";
    case eTAG_ARG:
      return "arg";
    case eTAG_VECT:
      return "vect";
    default:
      return "none";
  }
}

ValueTag combineValueTags(uint32_t first, uint32_t second) {
  if (first == eTAG_NONE) return static_cast<ValueTag>(second);
  if (second == eTAG_NONE) return static_cast<ValueTag>(first);
  if (first == eTAG_ARG || second == eTAG_ARG) return eTAG_ARG;
  if (first == eTAG_BOOL || second == eTAG_BOOL) return eTAG_BOOL;
  return eTAG_NONE;
}

}  // namespace orvex::awg
