/*
 * Maps the numeric codes of the MAT format to names for messages and to storage sizes for values.
 * The functions are plain switches without shared state and differ in how they treat a code they
 * do not list: the stream operators print a fixed text, the width lookup returns 0, and the class
 * lookup throws.
 */
#include "oxInterface/oxCore/mat/mat_types.hpp"

#include "utils/exceptions/exceptions.hpp"

namespace orvex::mat {

// The switch has no default label, so a compiler can warn when a new enumerator lacks a case.
std::ostream& operator<<(std::ostream& out, MATDataType type) {
  switch (type) {
    case miINT8:
      return out << "miINT8";
    case miUINT8:
      return out << "miUINT8";
    case miINT16:
      return out << "miINT16";
    case miUINT16:
      return out << "miUINT16";
    case miINT32:
      return out << "miINT32";
    case miUINT32:
      return out << "miUINT32";
    case miSINGLE:
      return out << "miSINGLE";
    case miDOUBLE:
      return out << "miDOUBLE";
    case miINT64:
      return out << "miINT64";
    case miUINT64:
      return out << "miUINT64";
    case miMATRIX:
      return out << "miMATRIX";
    case miCOMPRESSED:
      return out << "miCOMPRESSED";
    case miUTF8:
      return out << "miUTF8";
    case miUTF16:
      return out << "miUTF16";
    case miUTF32:
      return out << "miUTF32";
  }
  // Reached when a number from a file is cast to the enum without matching an enumerator, as can
  // happen in the error text of MATString::deserialize; code 8 is such a number.
  return out << "Illegal type";
}

std::ostream& operator<<(std::ostream& out, MATClass cls) {
  switch (cls) {
    case mxCELL_CLASS:
      return out << "mxCELL_CLASS";
    case mxSTRUCT_CLASS:
      return out << "mxSTRUCT_CLASS";
    case mxOBJECT_CLASS:
      return out << "mxOBJECT_CLASS";
    case mxCHAR_CLASS:
      return out << "mxCHAR_CLASS";
    case mxSPARSE_CLASS:
      return out << "mxSPARSE_CLASS";
    case mxDOUBLE_CLASS:
      return out << "mxDOUBLE_CLASS";
    case mxSINGLE_CLASS:
      return out << "mxSINGLE_CLASS";
    case mxINT8_CLASS:
      return out << "mxINT8_CLASS";
    case mxUINT8_CLASS:
      return out << "mxUINT8_CLASS";
    case mxINT16_CLASS:
      return out << "mxINT16_CLASS";
    case mxUINT16_CLASS:
      return out << "mxUINT16_CLASS";
    case mxINT32_CLASS:
      return out << "mxINT32_CLASS";
    case mxUINT32_CLASS:
      return out << "mxUINT32_CLASS";
    case mxINT64_CLASS:
      return out << "mxINT64_CLASS";
    case mxUINT64_CLASS:
      return out << "mxUINT64_CLASS";
  }
  // The enum has a fixed underlying type, so casting any 32-bit number to it is valid; 0 and 16
  // end here.
  return out << "Illegal type";
}

std::uint64_t dataTypeWidth(std::uint32_t type) {
  switch (type) {
    case miINT8:
    case miUINT8:
      return 1;
    case miINT16:
    case miUINT16:
      return 2;
    case miINT32:
    case miUINT32:
    case miSINGLE:
      return 4;
    case miDOUBLE:
    case miINT64:
    case miUINT64:
      return 8;
    default:
      // This also covers miMATRIX, miCOMPRESSED and the UTF types, so a caller has to test for 0
      // before dividing by the width. MATString::deserialize picks the width of its codes itself.
      return 0;
  }
}

// For the number classes the size equals dataTypeWidth of the returned type: mxINT16_CLASS gives 2
// and miINT16, whose width is 2. Both switches have to change together.
ClassStorage classStorage(std::uint32_t cls) {
  switch (cls) {
    // MATString does not use this entry; it writes its codes as miUINT16.
    case mxCHAR_CLASS:
    case mxINT8_CLASS:
      return {1, miINT8};
    case mxDOUBLE_CLASS:
      return {8, miDOUBLE};
    case mxSINGLE_CLASS:
      return {4, miSINGLE};
    case mxUINT8_CLASS:
      return {1, miUINT8};
    case mxINT16_CLASS:
      return {2, miINT16};
    case mxUINT16_CLASS:
      return {2, miUINT16};
    case mxINT32_CLASS:
      return {4, miINT32};
    case mxUINT32_CLASS:
      return {4, miUINT32};
    case mxINT64_CLASS:
      return {8, miINT64};
    case mxUINT64_CLASS:
      return {8, miUINT64};
    default:
      // Cell, struct, object and sparse classes end here, as do unknown codes.
      OX_THROW(OXException("Not supported data type for matrix."));
  }
}

}  // namespace orvex::mat
