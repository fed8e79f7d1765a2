// Element trees built, sized and written byte for byte.

#include "mat_test_support.hpp"

#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_cell.hpp"
#include "oxInterface/oxCore/mat/mat_string.hpp"
#include "oxInterface/oxCore/mat/mat_struct.hpp"
#include "oxInterface/oxCore/mat/mat_tree.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace orvex::mat {
namespace {

using test::fromHex;
using test::sizedBytes;
using test::toHex;
using ::testing::HasSubstr;
using orvex::testing::Threw;
using orvex::testing::thrownBy;

// The 56 bytes of one empty element: a tag of type 0x0e with count 0x30 = 48, then flags (16
// bytes), dimensions 0 x 0 (16), an empty name (8) and empty data (8). A count leaves out its own
// 8-byte tag. Cells and struct fields that were never set appear in the cases below as this block.
const char* const kEmptyElement =
    "0e 00 00 00 30 00 00 00 06 00 00 00 08 00 00 00 09 00 00 00 00 00 00 00 "
    "05 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
    "02 00 00 00 00 00 00 00";

// make builds the element only when the loop calls it, and what labels the failures of that case.
struct GoldenCase {
  const char* what;
  std::function<MATElement()> make;
  std::string hex;
};

TEST(MatWrite, ElementsAreWrittenByteForByte) {
  // These scalars fit in 4 bytes and share 8 bytes with their tag, so the count is 16 + 16 + 8 + 8
  // = 48 = 0x30. The string stops before the flags word, which differs by class.
  const std::string scalarHead = "0e 00 00 00 30 00 00 00 06 00 00 00 08 00 00 00 ";
  const std::string scalarDims = "05 00 00 00 08 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 ";
  const std::vector<GoldenCase> cases = {
      {"1 x 2 uint8",
       [] {
         // Count 0x40 = 64: flags 16, dimensions 16, name 16 and data 16. The one-letter name and
         // the two values each take a full 8-byte tag and are padded with zeros to 8 bytes; the
         // scalars below use the packed form instead.
         return std::make_shared<MATArray<unsigned char>>("x", 1, 2, mxUINT8_CLASS,
                                                          std::vector<unsigned char>{7, 9});
       },
       "0e 00 00 00 40 00 00 00 06 00 00 00 08 00 00 00 09 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 02 00 00 00 01 00 00 00 01 00 00 00 78 00 00 00 00 00 00 00 02 00 00 00 02 00 00 00 "
       "07 09 00 00 00 00 00 00"},
      {"empty element", [] { return makeEmptyElement(); }, kEmptyElement},
      {"logical true", [] { return std::make_shared<MATLogicArray<bool>>("", true); },
       scalarHead + "09 02 00 00 00 00 00 00 " + scalarDims + "02 00 01 00 01 00 00 00"},
      {"uint32 scalar", [] { return std::make_shared<MATArray<unsigned int>>("", 5u); },
       scalarHead + "0d 00 00 00 00 00 00 00 " + scalarDims + "06 00 04 00 05 00 00 00"},
      {"uint8 scalar",
       [] { return std::make_shared<MATArray<unsigned char>>("", static_cast<unsigned char>(5)); },
       scalarHead + "09 00 00 00 00 00 00 00 " + scalarDims + "02 00 01 00 05 00 00 00"},
      {"text hi", [] { return std::make_shared<MATString>("s", "hi"); },
       "0e 00 00 00 40 00 00 00 06 00 00 00 08 00 00 00 04 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 02 00 00 00 01 00 00 00 01 00 00 00 73 00 00 00 00 00 00 00 04 00 00 00 04 00 00 00 "
       "68 00 69 00 00 00 00 00"},
      {"empty text", [] { return std::make_shared<MATString>("", ""); },
       "0e 00 00 00 30 00 00 00 06 00 00 00 08 00 00 00 04 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00"},
      {"text byte 0xe9 and 4 bytes", [] { return std::make_shared<MATString>("", "\xe9xyz"); },
       "0e 00 00 00 38 00 00 00 06 00 00 00 08 00 00 00 04 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 04 00 00 00 01 00 00 00 00 00 00 00 04 00 00 00 08 00 00 00 e9 00 78 00 79 00 7a 00"},
      {"1 x 2 cell", [] { return std::make_shared<MATCell>("c", 1, 2); },
       "0e 00 00 00 a0 00 00 00 06 00 00 00 08 00 00 00 01 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 02 00 00 00 01 00 00 00 01 00 00 00 63 00 00 00 00 00 00 00 " +
           std::string(kEmptyElement) + " " + kEmptyElement},
      {"0 x 0 cell", [] { return std::make_shared<MATCell>("", 0, 0); },
       "0e 00 00 00 28 00 00 00 06 00 00 00 08 00 00 00 01 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"},
      {"struct with fields a and bcd",
       [] {
         // Each field name takes the same width, the longest name plus its zero byte: bcd gives 4,
         // so a and bcd fill 8 bytes. Count 0xb0 = 176: flags 16, dimensions 16, name 8, width 8,
         // field names 8 + 8, and two empty elements of 56.
         return std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"a", "bcd"});
       },
       "0e 00 00 00 b0 00 00 00 06 00 00 00 08 00 00 00 02 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 05 00 04 00 04 00 00 00 01 00 00 00 08 00 00 00 "
       "61 00 00 00 62 63 64 00 " +
           std::string(kEmptyElement) + " " + kEmptyElement},
      {"struct with field abcdefgh",
       [] { return std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"abcdefgh"}); },
       "0e 00 00 00 80 00 00 00 06 00 00 00 08 00 00 00 02 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 05 00 04 00 09 00 00 00 01 00 00 00 09 00 00 00 "
       "61 62 63 64 65 66 67 68 00 00 00 00 00 00 00 00 " +
           std::string(kEmptyElement)},
      {"struct dev1 with demods and x",
       [] {
         // Width 7 comes from demods plus a zero byte. Two names make 14 = 0x0e bytes, which is
         // the count in their tag, while 16 bytes are written because padding is not counted.
         return std::make_shared<MATStruct>("dev1", 1, 1, std::vector<std::string>{"demods", "x"});
       },
       "0e 00 00 00 c0 00 00 00 06 00 00 00 08 00 00 00 02 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 01 00 00 00 01 00 00 00 04 00 00 00 64 65 76 31 00 00 00 00 05 00 04 00 07 00 00 00 "
       "01 00 00 00 0e 00 00 00 64 65 6d 6f 64 73 00 78 00 00 00 00 00 00 00 00 " +
           std::string(kEmptyElement) + " " + kEmptyElement},
      {"all-zero doubles, negative zero included",
       [] {
         // Values that all compare equal to zero are written as one byte each of type 2, so 3
         // bytes replace 24 and the class in the flags stays double. The sign of -0.0 is lost in
         // this, as -0.0 == 0.0 holds.
         return std::make_shared<MATArray<double>>("z", 1, 3, mxDOUBLE_CLASS,
                                                   std::vector<double>{0.0, -0.0, 0.0});
       },
       "0e 00 00 00 40 00 00 00 06 00 00 00 08 00 00 00 06 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 03 00 00 00 01 00 00 00 01 00 00 00 7a 00 00 00 00 00 00 00 02 00 00 00 03 00 00 00 "
       "00 00 00 00 00 00 00 00"},
      {"empty double array",
       [] { return std::make_shared<MATArray<double>>("", 0, 0, mxDOUBLE_CLASS, std::vector<double>{}); },
       "0e 00 00 00 30 00 00 00 06 00 00 00 08 00 00 00 06 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"},
      {"complex with an all-zero imaginary part",
       [] {
         // The real and imaginary parts are packed separately: 1.5 stays an 8-byte double while
         // the zero imaginary part shrinks to one byte plus padding. The 08 in the flags marks the
         // element as complex and is kept though the imaginary values are all zero.
         return std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector<double>{1.5},
                                                   std::vector<double>{0.0});
       },
       "0e 00 00 00 48 00 00 00 06 00 00 00 08 00 00 00 06 08 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 09 00 00 00 08 00 00 00 00 00 00 00 00 00 f8 3f "
       "02 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"},
      {"dotted name",
       [] { return std::make_shared<MATArray<int>>("a.b.c", 1, 1, mxINT32_CLASS, std::vector<int>{-2}); },
       "0e 00 00 00 40 00 00 00 06 00 00 00 08 00 00 00 0c 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 01 00 00 00 01 00 00 00 05 00 00 00 61 5f 62 5f 63 00 00 00 05 00 00 00 04 00 00 00 "
       "fe ff ff ff 00 00 00 00"},
      {"renamed with dots",
       [] {
         // updateName replaces dots by underscores just as the constructor does, so a.b is stored
         // as a_b. The name then needs 16 bytes instead of 8, and the count rises from 0x30 to
         // 0x38.
         MATElement e = std::make_shared<MATArray<unsigned char>>("", static_cast<unsigned char>(1));
         e->updateName("a.b");
         return e;
       },
       "0e 00 00 00 38 00 00 00 06 00 00 00 08 00 00 00 09 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00 "
       "01 00 00 00 01 00 00 00 01 00 00 00 03 00 00 00 61 5f 62 00 00 00 00 00 02 00 01 00 01 00 00 00"},
  };
  for (const auto& c : cases) {
    const MATElement element = c.make();
    // The size pass in sizedBytes fills the tag's count, so the checks of tag and size have to
    // follow it.
    const std::string bytes = sizedBytes(*element);
    EXPECT_EQ(toHex(bytes), toHex(fromHex(c.hex))) << c.what;
    EXPECT_EQ(elementSize(*element), bytes.size()) << c.what;
    // byteCount leaves out the element's own 8-byte tag, elementSize includes it: 48 and 56 for
    // the empty element.
    EXPECT_EQ(element->tag().byteCount + 8, bytes.size()) << c.what;
  }
}

TEST(MatWrite, StructFieldsTopLevelAndNestedNames) {
  // root (1 x 1) -> dev1 -> demods (1 x 3 struct) -> rate, of which entry 1
  // is set and entries 2 and 3 keep the shared empty element.
  auto demods = std::make_shared<MATStruct>("", 1, 3, std::vector<std::string>{"rate"});
  demods->setField(0, 0, 0, std::make_shared<MATArray<unsigned int>>("", 7u));
  auto dev = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"demods", "x"});
  dev->setField(0, 0, 0, demods);
  dev->setField(0, 0, 1, std::make_shared<MATString>("", "ab"));
  MATStruct root("root", 1, 1, {"dev1"});
  root.setField(0, 0, 0, dev);
  // The last index picks the field, counted from 0 like the others, so root with its single entry
  // and single field accepts only (0, 0, 0).
  EXPECT_THROW(root.setField(0, 1, 0, dev), std::out_of_range);
  EXPECT_THROW(root.setField(0, 0, 1, dev), std::out_of_range);

  // Names are part of the byte counts, so they have to be final before the size pass.
  clearNestedNames(root, 0);
  updateByteCounts(root);
  // Children 0 to 2 are flags, dimensions and name. In a struct, 3 and 4 describe the fields and
  // the values start at 5, so dev's x is child 6.
  auto nameOf = [](const MATBase& e) { return dynamic_cast<const MATName&>(*e.children().at(2)).name; };
  EXPECT_EQ(nameOf(*dev), "dev1");
  EXPECT_EQ(nameOf(*demods), "");
  EXPECT_EQ(nameOf(*dev->children().at(6)), "");
  EXPECT_EQ(demods->children().at(6), demods->children().at(7));

  // A struct's count is the sum of its children's sizes, every size a multiple of 8.
  for (const MATBase* s :
       {static_cast<const MATBase*>(demods.get()), static_cast<const MATBase*>(dev.get())}) {
    std::uint64_t sum = 0;
    for (const auto& child : s->children()) {
      EXPECT_EQ(elementSize(*child) % 8, 0u);
      sum += elementSize(*child);
    }
    EXPECT_EQ(s->tag().byteCount, sum);
  }

  std::ostringstream top;
  // serializeTop drops the wrapper of a 1 x 1 struct and writes just its field values, so root
  // yields exactly the bytes of dev.
  root.serializeTop(top);
  std::ostringstream whole;
  dev->serialize(whole);
  EXPECT_EQ(top.str(), whole.str());
  std::ostringstream rootWhole;
  root.serialize(rootWhole);
  EXPECT_EQ(rootWhole.str().size(), elementSize(root));

  // A struct of more than one entry is written whole also at the top.
  std::ostringstream demodsTop;
  demods->serializeTop(demodsTop);
  std::ostringstream demodsWhole;
  demods->serialize(demodsWhole);
  EXPECT_EQ(demodsTop.str(), demodsWhole.str());
}

// An element whose own data is as large as the test says, without holding it.
class LargeElement : public MATBase {
 public:
  explicit LargeElement(std::uint64_t bytes) : MATBase(MATTag{miUINT8, 0, false, 0}), bytes_(bytes) {}
  std::uint64_t dataSize() const override { return bytes_; }
  void serialize(std::ostream& /*out*/) const override { ADD_FAILURE() << "written despite its size"; }
  void deserialize(std::istream& /*in*/) override {}

 private:
  std::uint64_t bytes_;
};

TEST(MatWrite, SizePassRefusesWhatTheFileCannotHold) {
  const std::uint64_t gib = std::uint64_t{1} << 30;
  {
    // Two parts of 3 GiB each: each fits, their struct does not.
    MATStruct s("dev1", 1, 1, {"a", "b"});
    // 6 GiB summed in 32 bits would wrap to 2 GiB and pass, so the sum needs 64 bits.
    s.setField(0, 0, 0, std::make_shared<LargeElement>(3 * gib));
    s.setField(0, 0, 1, std::make_shared<LargeElement>(3 * gib));
    EXPECT_THAT(thrownBy<OXException>([&] { updateByteCounts(s); }),
                Threw<OXException>(HasSubstr("exceeds the file's limit of 4294967295 bytes")));
  }
  {
    MATCell c("", 1, 1);
    c.children().at(c.cellOffset()) = std::make_shared<LargeElement>(4 * gib);
    EXPECT_THROW(updateByteCounts(c), OXException);
  }
  {
    MATCell c("", 1, 1);
    // Just below the limit: the cell adds 40 bytes of flags, dimensions and name, the element an
    // 8-byte tag. 4294967239 data bytes padded to 4294967240 give a count of 4294967288, the
    // largest multiple of 8 below 2^32.
    c.children().at(c.cellOffset()) = std::make_shared<LargeElement>(4 * gib - 1 - 56);
    EXPECT_NO_THROW(updateByteCounts(c));
  }
  // Dimensions are 32-bit signed in the file.
  for (const auto& [rows, cols, fits] : std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>>{
           {1, 0x7FFFFFFFull, true}, {1, 0x80000000ull, false}, {std::uint64_t{1} << 32, 1, false}}) {
    // Without fields there are no values to hold per entry, so even 2^31 entries need no memory
    // for them. A row count of 2^32 cut to 32 bits would read as 0.
    MATStruct s("", rows, cols, {});
    if (fits) {
      EXPECT_NO_THROW(updateByteCounts(s)) << cols;
    } else {
      EXPECT_THAT(thrownBy<OXException>([&] { updateByteCounts(s); }),
                  Threw<OXException>(HasSubstr("exceed the file's limit of 2147483647")))
          << rows << " x " << cols;
    }
  }
}

TEST(MatWrite, DataConstructionChecksCountAndClass) {
  EXPECT_THAT(thrownBy<OXException>([] {
                MATArray<double>("", 2, 2, mxDOUBLE_CLASS, {1, 2, 3});
              }),
              Threw<OXException>("Matrix of 2 x 2 needs 4 values; 3 real and 0 imaginary values given."));
  // An imaginary part is either absent or as long as the real one.
  EXPECT_THAT(thrownBy<OXException>([] {
                MATArray<double>("", 1, 2, mxDOUBLE_CLASS, {1, 2}, {1});
              }),
              Threw<OXException>("Matrix of 1 x 2 needs 2 values; 2 real and 1 imaginary values given."));
  EXPECT_THAT(thrownBy<OXException>([] { MATArray<int>("", 1, 1, mxDOUBLE_CLASS, {1}); }),
              Threw<OXException>("Matrix class mxDOUBLE_CLASS stores values of 8 bytes, not 4."));
  EXPECT_THAT(thrownBy<OXException>([] { MATArray<double>("", 1, 1, mxCELL_CLASS, {1}); }),
              Threw<OXException>("Not supported data type for matrix."));
  // 2^33 x 2^33 = 2^66 wraps to 0 in 64 bits, which the empty value list would match, so the
  // overflow has to be caught before the counts are compared.
  EXPECT_THAT(thrownBy<OXException>([] {
                MATArray<double>("", std::uint64_t{1} << 33, std::uint64_t{1} << 33, mxDOUBLE_CLASS, {});
              }),
              Threw<OXException>(HasSubstr("does not fit into 64 bits")));
  EXPECT_FALSE(thrownBy<OXException>([] { MATArray<signed char>("", 1, 2, mxCHAR_CLASS, {'h', 'i'}); }));
}

TEST(MatWrite, RenamingNeedsANameChild) {
  // Built from flags alone, the array has no child at the name's position yet.
  MATArray<double> unread{MATFlags(mxDOUBLE_CLASS)};
  EXPECT_THROW(unread.updateName("x"), std::out_of_range);
  MATCell cell("", 1, 2);
  EXPECT_THROW(cell.children().at(cell.cellOffset() + 2), std::out_of_range);
  // Position 2 now holds an element of another type, which updateName reports with its own
  // exception, unlike the missing child above.
  cell.children().at(2) = makeEmptyElement();
  EXPECT_THAT(thrownBy<OXAPIException>([&] { cell.updateName("x"); }),
              Threw<OXAPIException>("Element is not of type MATName."));
}

}  // namespace
}  // namespace orvex::mat
