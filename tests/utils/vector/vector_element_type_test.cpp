/*
 * Checks the mapping between vector element types, their names and their sizes in bytes. Valid
 * types must convert in both directions. For unknown ones elementSize() returns 0, while
 * elementSizeChecked() and the two text conversions throw, which expectThrows() verifies by code,
 * message and class.
 */
#include "utils/vector/vector_element_type.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace orvex {
namespace {

TEST(VectorElementType, SizesAndNamesRoundTrip) {
  struct Case {
    OXVectorElementType_enum type;
    const char* name;
    uint32_t size;
  };
  // A complex element counts both of its parts, so complex_float takes 2 * 4 = 8 bytes; asciiz is
  // counted per character.
  const Case cases[] = {
      {OX_VECTOR_ELEMENT_UINT8, "uint8", 1},
      {OX_VECTOR_ELEMENT_UINT16, "uint16", 2},
      {OX_VECTOR_ELEMENT_UINT32, "uint32", 4},
      {OX_VECTOR_ELEMENT_UINT64, "uint64", 8},
      {OX_VECTOR_ELEMENT_FLOAT, "float", 4},
      {OX_VECTOR_ELEMENT_DOUBLE, "double", 8},
      {OX_VECTOR_ELEMENT_ASCIIZ, "asciiz", 1},
      {OX_VECTOR_ELEMENT_COMPLEX_FLOAT, "complex_float", 8},
      {OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, "complex_double", 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elementSize(c.type), c.size) << c.name;
    EXPECT_EQ(elementSizeChecked(c.type), c.size) << c.name;
    EXPECT_EQ(elementTypeToString(c.type), c.name);
    EXPECT_EQ(stringToElementType(c.name), c.type);
  }
  EXPECT_EQ(typeNameInt64(), "int64_t");
}

// Accepts OXException and classes derived from it, then uses typeMismatch to tell whether the
// thrown object must be an OXTypeMismatchException or must not be one.
void expectThrows(const std::function<void()>& call, const std::string& message, bool typeMismatch) {
  const testing::Thrown thrown = testing::thrownBy<OXException>(call);
  EXPECT_THAT(thrown, testing::Threw<OXException>(0x8000, message));
  // Without a caught exception there is no class to look at, and the expectation above has already
  // failed.
  if (thrown) {
    EXPECT_EQ(thrown.is<OXTypeMismatchException>(), typeMismatch) << thrown.type;
  }
}

TEST(VectorElementType, InvalidTypesAndNames) {
  // All 32 bits set; the messages below show this value as -1, so it is printed as a signed
  // number.
  const auto minusOne = static_cast<OXVectorElementType_enum>(static_cast<uint32_t>(4294967295u));
  EXPECT_EQ(elementSize(9), 0u);
  EXPECT_EQ(elementSize(minusOne), 0u);
  EXPECT_EQ(elementSize(INT32_MIN), 0u);

  // An unknown type is a type mismatch when its size is asked for, but not when it is converted to
  // text.
  expectThrows([] { elementSizeChecked(9); }, "Unknown vector element type 9", true);
  expectThrows([&] { elementSizeChecked(minusOne); }, "Unknown vector element type -1", true);
  expectThrows([] { elementTypeToString(9); },
               "Unsupported OXVectorElementType_enum value 9 found while converting to text", false);
  expectThrows([&] { elementTypeToString(minusOne); },
               "Unsupported OXVectorElementType_enum value -1 found while converting to text", false);
  // Names must match exactly: letter case, surrounding spaces, a partial name and empty text all
  // lead to the same error. The call after the loop passes a length of 6, so the zero byte after
  // "uint8" is part of the name and must make it fail too.
  for (const char* text : {"Double", " double", "double ", "complex", ""}) {
    expectThrows([&] { stringToElementType(text); },
                 "Unrecognised text found while converting to OXVectorElementType_enum", false);
  }
  // A name that merely starts like a valid one is not taken.
  expectThrows([] { stringToElementType(std::string("uint8\0", 6)); },
               "Unrecognised text found while converting to OXVectorElementType_enum", false);
}

}  // namespace
}  // namespace orvex
