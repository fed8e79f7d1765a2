#pragma once
// Codes of the MAT level-5 format: data types of data elements, array classes
// of matrix elements, and the element sizes that belong to them.

#include <cstdint>
#include <ostream>

namespace orvex::mat {

enum MATDataType : std::uint32_t {
  miINT8 = 1,
  miUINT8 = 2,
  miINT16 = 3,
  miUINT16 = 4,
  miINT32 = 5,
  miUINT32 = 6,
  miSINGLE = 7,
  miDOUBLE = 9,
  miINT64 = 12,
  miUINT64 = 13,
  miMATRIX = 14,
  miCOMPRESSED = 15,
  miUTF8 = 16,
  miUTF16 = 17,
  miUTF32 = 18,
};

enum MATClass : std::uint32_t {
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxOBJECT_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxSPARSE_CLASS = 5,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13,
  mxINT64_CLASS = 14,
  mxUINT64_CLASS = 15,
};

// Array-flag bits beside the class in the low byte.
inline constexpr std::uint32_t kLogicalFlag = 0x200;
inline constexpr std::uint32_t kGlobalFlag = 0x400;
inline constexpr std::uint32_t kComplexFlag = 0x800;

std::ostream& operator<<(std::ostream& out, MATDataType type);
std::ostream& operator<<(std::ostream& out, MATClass cls);

// Bytes per value of a numeric data type; 0 for any other code.
std::uint64_t dataTypeWidth(std::uint32_t type);

// Element size and data type that a matrix of the class stores its values
// with; throws "Not supported data type for matrix." for the classes that hold
// no numbers.
struct ClassStorage {
  std::uint64_t elementSize;
  MATDataType dataType;
};
ClassStorage classStorage(std::uint32_t cls);

// Calls M(T) for each of the ten value types of numeric elements and matrices.
#define OX_MAT_FOR_EACH_VALUE_TYPE(M) \
  M(signed char)                      \
  M(unsigned char)                    \
  M(short)                            \
  M(unsigned short)                   \
  M(int)                              \
  M(unsigned int)                     \
  M(float)                            \
  M(double)                           \
  M(long long)                        \
  M(unsigned long long)

// The data type and array class that belong to a C++ value type.
template <typename T>
struct MATTypeOf;
#define OX_MAT_TYPE_OF(T, TYPE, CLASS)            \
  template <>                                     \
  struct MATTypeOf<T> {                           \
    static constexpr MATDataType dataType = TYPE; \
    static constexpr MATClass arrayClass = CLASS; \
  }
OX_MAT_TYPE_OF(signed char, miINT8, mxINT8_CLASS);
OX_MAT_TYPE_OF(unsigned char, miUINT8, mxUINT8_CLASS);
OX_MAT_TYPE_OF(short, miINT16, mxINT16_CLASS);
OX_MAT_TYPE_OF(unsigned short, miUINT16, mxUINT16_CLASS);
OX_MAT_TYPE_OF(int, miINT32, mxINT32_CLASS);
OX_MAT_TYPE_OF(unsigned int, miUINT32, mxUINT32_CLASS);
OX_MAT_TYPE_OF(float, miSINGLE, mxSINGLE_CLASS);
OX_MAT_TYPE_OF(double, miDOUBLE, mxDOUBLE_CLASS);
OX_MAT_TYPE_OF(long long, miINT64, mxINT64_CLASS);
OX_MAT_TYPE_OF(unsigned long long, miUINT64, mxUINT64_CLASS);
#undef OX_MAT_TYPE_OF

}  // namespace orvex::mat
