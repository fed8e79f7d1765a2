// Reading MAT elements: tags, sub-elements, numeric and matrix data, cells,
// structs, compressed elements, and input that is truncated or hostile.

#include "mat_test_support.hpp"

#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_cell.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "oxInterface/oxCore/mat/mat_numeric.hpp"
#include "oxInterface/oxCore/mat/mat_reader.hpp"
#include "oxInterface/oxCore/mat/mat_string.hpp"
#include "oxInterface/oxCore/mat/mat_struct.hpp"
#include "oxInterface/oxCore/mat/mat_tree.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace orvex::mat {
namespace {

using ::orvex::testing::thrownBy;

using test::fromHex;
using test::toHex;
using test::words;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Views an element as a T and throws if it is of another class or null, which ends the test
// instead of dereferencing a null pointer. The reference points into the object that e owns, so a
// caller who keeps it must also keep the element in a variable, as done with complexElement below.
template <typename T>
const T& as(const MATElement& e) {
  const T* typed = dynamic_cast<const T*>(e.get());
  if (typed == nullptr) throw std::runtime_error("element of another class");
  return *typed;
}

// The children of a matrix start with flags at 0, dimensions at 1 and the name at 2. In a struct,
// 3 and 4 hold the length and the list of the field names, and the entries start at 5.
const MATName& nameChild(const MATElement& e) { return as<MATName>(e->children().at(2)); }

// A stream that cannot seek, so cannot tell how many bytes it holds.
class ForwardOnlyBuffer : public std::streambuf {
 public:
  // The whole text becomes the get area at once. The default underflow of std::streambuf then
  // reports the end of input, and its default seekoff fails, so tellg gives -1. The pointers refer
  // to bytes_, which therefore must not change afterwards.
  explicit ForwardOnlyBuffer(std::string bytes) : bytes_(std::move(bytes)) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 private:
  std::string bytes_;
};

// Reads one element and returns the message of the OXException this raises; callers take an empty
// text to mean that nothing failed. With seekable false the same bytes come through
// ForwardOnlyBuffer, so the reader cannot learn beforehand how many are left.
std::string readFailure(const std::string& bytes, bool seekable = true) {
  std::istringstream seekableIn(bytes);
  ForwardOnlyBuffer buffer(bytes);
  std::istream forwardIn(&buffer);
  std::istream& in = seekable ? static_cast<std::istream&>(seekableIn) : forwardIn;
  return thrownBy<OXException>([&] { readElement(in); }).what;
}

TEST(MatRead, TagsNamesAndFlags) {
  // Must exist before the first read, since the messages logged by readTag and the flags are
  // checked below.
  testing::CapturedLog logs;

  // In the small form the first word holds the type in its low half and the byte count in its high
  // half: 02 00 01 00 is type 2 with 1 byte. The data sits in the second word, so the tag ends
  // after 8 bytes and the ff stays unread.
  std::istringstream smallTag(fromHex("02 00 01 00 05 00 00 00 ff"));
  MATTag tag;
  readTag(tag, smallTag);
  EXPECT_EQ(tag.type, miUINT8);
  EXPECT_EQ(tag.byteCount, 1u);
  EXPECT_TRUE(tag.smallForm);
  // Only one of the four data bytes counts here, hence the mask.
  EXPECT_EQ(tag.smallData & 0xFF, 5u);
  EXPECT_EQ(smallTag.tellg(), 8);
  EXPECT_TRUE(logs.contains("Deserialized MATTag: Type: miUINT8, bytes: 1, compressed: 1, zipped: 0."));

  // The same name in both forms: packed into the 8 bytes of a small tag, and as a full tag with 2
  // characters padded to 8 bytes. Reading 0x99 next shows that the padding was consumed as well.
  for (const char* hex : {"01 00 02 00 61 62 00 00", "01 00 00 00 02 00 00 00 61 62 00 00 00 00 00 00"}) {
    std::istringstream in(fromHex(std::string(hex) + " 99"));
    MATName name;
    name.deserialize(in);
    EXPECT_EQ(name.name, "ab") << hex;
    EXPECT_EQ(in.get(), 0x99) << hex;
  }

  // The low byte of 0x806 is the array class, 6 for double, and the bit 0x800 above it is the
  // complex flag.
  std::istringstream flagsIn(words({6, 8, 0x806, 0}));
  MATFlags flags;
  flags.deserialize(flagsIn);
  EXPECT_EQ(flags.arrayClass(), mxDOUBLE_CLASS);
  EXPECT_TRUE(flags.complex);
  EXPECT_FALSE(flags.global);
  EXPECT_FALSE(flags.logical);
  EXPECT_TRUE(
      logs.contains("Deserialized MATFlags: Type: mxDOUBLE_CLASS, complex: 1, global: 0, logical: 0."));

  // The numbers 8 and 0 belong to no data type and no class; printing them must give a text rather
  // than fail.
  std::ostringstream names;
  names << static_cast<MATDataType>(8) << "|" << static_cast<MATClass>(0) << "|" << miUTF32 << "|"
        << mxUINT64_CLASS;
  EXPECT_EQ(names.str(), "Illegal type|Illegal type|miUTF32|mxUINT64_CLASS");
}

TEST(MatRead, NumericElements) {
  // Type 3 with 6 bytes: three shorts, then 2 bytes of padding up to the next multiple of 8.
  // dataSize() counts the 6 bytes without padding, while serialize has to write the padding again
  // to match.
  const std::string bytes = fromHex("03 00 00 00 06 00 00 00 01 00 02 00 03 00 00 00");
  std::istringstream in(bytes + "x");
  MATNumeric<short> numeric;
  numeric.deserialize(in);
  EXPECT_THAT(numeric.values(), ElementsAre(1, 2, 3));
  EXPECT_EQ(numeric.dataSize(), 6u);
  EXPECT_EQ(in.get(), 'x');
  std::ostringstream out;
  numeric.serialize(out);
  EXPECT_EQ(toHex(out.str()), toHex(bytes));

  // Two shorts fill the 4 data bytes of the small form, whose high half says 4 bytes, not 2
  // values.
  std::istringstream smallIn(fromHex("03 00 04 00 07 00 09 00 78"));
  MATNumeric<short> small;
  small.deserialize(smallIn);
  EXPECT_THAT(small.values(), ElementsAre(7, 9));
  EXPECT_EQ(smallIn.get(), 'x');

  std::istringstream wordIn(fromHex("06 00 04 00 05 00 00 00"));
  MATNumeric<unsigned int> word;
  word.deserialize(wordIn);
  EXPECT_THAT(word.values(), ElementsAre(5u));

  // With a count of 0 the element is just its tag, so the next byte read must be the one right
  // behind it.
  std::istringstream emptyIn(fromHex("03 00 00 00 00 00 00 00 78"));
  MATNumeric<short> empty;
  empty.deserialize(emptyIn);
  EXPECT_TRUE(empty.values().empty());
  EXPECT_EQ(emptyIn.get(), 'x');

  std::istringstream matrixIn(words({14, 0}));
  MATNumeric<short> wrong;
  EXPECT_THAT(thrownBy<OXException>([&] { wrong.deserialize(matrixIn); }),
              ::orvex::testing::Threw<OXException>("Not supported data type for numeric element."));

  // A bare element met by the element reader is read from the tag it has read.
  std::istringstream bare(bytes + fromHex("06 00 04 00 05 00 00 00"));
  EXPECT_THAT(as<MATNumeric<short>>(readElement(bare)).values(), ElementsAre(1, 2, 3));
  // Null means a small element was consumed, not that the input ended: the position moves from 16
  // to 24 all the same.
  EXPECT_EQ(readElement(bare), nullptr);  // the small form gives no element
  EXPECT_EQ(bare.tellg(), 24);
  // At the end of the input the reader returns an element, an empty miDOUBLE one with byte count
  // 0, rather than null or an exception. Later tests use this to see that nothing is left.
  const MATElement atEnd = readElement(bare);
  EXPECT_TRUE(as<MATNumeric<double>>(atEnd).values().empty());
  EXPECT_EQ(atEnd->tag().type, miDOUBLE);
}

TEST(MatRead, MatricesOfTheFixtureScript) {
  // All five elements lie in one stream, so each read must stop exactly where the next element
  // starts; a read that stops short or goes too far spoils the ones after it.
  std::istringstream in(fromHex(test::fixture("hex uint8_matrix") + test::fixture("hex double_as_int16") +
                                test::fixture("hex uint8_small") + test::fixture("hex complex") +
                                test::fixture("hex logical")));
  const MATElement x = readElement(in);
  EXPECT_THAT(as<MATArray<unsigned char>>(x).realData(), ElementsAre(7, 9));
  EXPECT_EQ(nameChild(x).name, "x");
  const MATElement d = readElement(in);
  EXPECT_THAT(as<MATArray<double>>(d).realData(), ElementsAre(-1.0, 2.0, 3.0));
  EXPECT_THAT(as<MATArray<unsigned char>>(readElement(in)).realData(), ElementsAre(5));
  const MATElement complexElement = readElement(in);
  const auto& c = as<MATArray<double>>(complexElement);
  EXPECT_TRUE(c.isComplex());
  EXPECT_THAT(c.realData(), ElementsAre(1.0, 3.0));
  EXPECT_THAT(c.imagData(), ElementsAre(2.0, 0.0));
  // A logical array differs from a uint8 array only in its flag; its values are still read as
  // unsigned char.
  const MATElement logical = readElement(in);
  EXPECT_TRUE(as<MATFlags>(logical->children().at(0)).logical);
  EXPECT_THAT(as<MATArray<unsigned char>>(logical).realData(), ElementsAre(1));
  EXPECT_EQ(readElement(in)->tag().byteCount, 0u);  // the end of the input

  // A double matrix may be stored in a smaller type, but not in each one: data of type 1 or 7 is
  // refused with this message.
  for (const std::uint32_t stored : {1u, 7u}) {
    const std::string bytes = words({14, 48, 6, 8, 6, 0, 5, 8, 1, 1, 1, 0, stored, 8, 0, 0});
    EXPECT_EQ(readFailure(bytes), "Unsupported compression method of double values.") << stored;
  }
  // These elements end after their flags, so the class, 5 or 3, is refused before any dimensions
  // are asked for. The third input fails on its data type alone.
  EXPECT_EQ(readFailure(words({14, 16, 6, 8, 5, 0})), "Not yet implemented.");
  EXPECT_EQ(readFailure(words({14, 16, 6, 8, 3, 0})), "Not yet implemented.");
  EXPECT_EQ(readFailure(words({16, 0})), "Not yet implemented.");

  // Other writers mark an empty value by a matrix element without contents.
  std::istringstream emptyMatrix(words({14, 0}) + fromHex(test::fixture("hex uint8_matrix")));
  // The replacement must equal makeEmptyElement() byte for byte, and the element behind it must
  // still be readable, which shows that no more than the 8 bytes of the tag were taken.
  EXPECT_EQ(test::toHex(test::sizedBytes(*readElement(emptyMatrix))),
            test::toHex(test::sizedBytes(*makeEmptyElement())));
  EXPECT_THAT(as<MATArray<unsigned char>>(readElement(emptyMatrix)).realData(), ElementsAre(7, 9));
}

TEST(MatRead, WrittenTreesReadBack) {
  // Only entry 4 of the six is set. It is child 7 on reading, as three header children come before
  // the entries, and the cell has 3 + 6 = 9 children even though five entries were left unset.
  auto cell = std::make_shared<MATCell>("", 2, 3);
  cell->children().at(cell->cellOffset() + 4) = std::make_shared<MATString>("", "h\xe9");
  MATStruct s("dev.1", 1, 2, {"cells", "v"});
  s.setField(0, 0, 0, cell);
  s.setField(0, 1, 1,
             std::make_shared<MATArray<float>>("", 1, 2, mxSINGLE_CLASS, std::vector<float>{1.5f, -2.f},
                                               std::vector<float>{0.f, 4.f}));
  std::istringstream in(test::sizedBytes(s));
  const MATElement read = readElement(in);
  EXPECT_EQ(readElement(in)->tag().type, miDOUBLE);  // nothing was left behind

  const auto& names = as<MATFieldNames>(read->children().at(4));
  EXPECT_THAT(names.names, ElementsAre("cells", "v"));
  // The length is that of the longest name plus its terminating zero: "cells" gives 5 + 1 = 6.
  EXPECT_EQ(as<MATFieldNameLength>(read->children().at(3)).nameLength, 6u);
  EXPECT_EQ(nameChild(read).name, "dev_1");
  // Five header children and two fields for each of two entries make 9. Field 1 of entry 1 is
  // therefore child 5 + 1 * 2 + 1 = 8, read as v below.
  ASSERT_EQ(read->children().size(), 9u);
  const MATElement readCell = read->children().at(5);
  // The cell was created with an empty name and comes back with that of its field.
  EXPECT_EQ(nameChild(readCell).name, "cells");
  EXPECT_EQ(as<MATCell>(readCell).cellOffset(), 3u);
  ASSERT_EQ(readCell->children().size(), 9u);
  // The character 0xe9 must come back as 233; a detour through a signed char would make it
  // negative.
  EXPECT_THAT(as<MATString>(readCell->children().at(7)).chars(), ElementsAre('h', 0xe9));
  EXPECT_EQ(as<MATDimension>(readCell->children().at(1)).cols, 3u);
  const auto& v = as<MATArray<float>>(read->children().at(8));
  EXPECT_THAT(v.realData(), ElementsAre(1.5f, -2.f));
  EXPECT_THAT(v.imagData(), ElementsAre(0.f, 4.f));

  // A string made from flags alone has no name child yet, so renaming it fails with
  // std::out_of_range.
  MATString unread{MATFlags(mxCHAR_CLASS)};
  EXPECT_THROW(unread.updateName("x"), std::out_of_range);
}

TEST(MatRead, CompressedElements) {
  testing::CapturedLog logs;

  const std::string compressed = fromHex(test::fixture("hex compressed_matrix"));
  // The check of the position below needs this: with a fixture of another length, padding could be
  // mistaken for part of the "tail".
  ASSERT_EQ(compressed.size() % 8, 0u);
  std::istringstream in(compressed + "tail");
  EXPECT_THAT(as<MATArray<unsigned char>>(readElement(in)).realData(), ElementsAre(7, 9));
  EXPECT_EQ(static_cast<std::size_t>(in.tellg()), compressed.size());
  std::uint32_t zipLength = 0;
  // The count of compressed bytes is the second word of the tag, at offset 4. It is copied because
  // the text need not be aligned for a 32-bit read.
  std::memcpy(&zipLength, compressed.data() + 4, sizeof zipLength);
  EXPECT_TRUE(logs.contains("Decompressed data from size " + std::to_string(zipLength) + " to 72"));

  std::istringstream structIn(fromHex(test::fixture("hex compressed_struct")));
  const MATElement s = readElement(structIn);
  EXPECT_THAT(as<MATFieldNames>(s->children().at(4)).names, ElementsAre("a", "bcd"));
  EXPECT_THAT(as<MATString>(s->children().at(5)).chars(), ElementsAre('h', 'i'));

  // The code -5 is zlib's Z_BUF_ERROR: the input ran out before the end of the compressed stream.
  EXPECT_EQ(readFailure(fromHex(test::fixture("hex compressed_truncated"))),
            "Error during zlib decompression: (-5) ");
  EXPECT_EQ(readFailure(fromHex(test::fixture("hex compressed_nested"))),
            "MAT compressed element inside a compressed element.");

  // decompressVector takes the zlib stream alone, so the 8 bytes of the tag are skipped and
  // whatever follows zipLength is left out.
  std::vector<unsigned char> zipped(compressed.begin() + 8, compressed.begin() + 8 + zipLength);
  std::vector<unsigned char> out;
  // The last argument is the largest size allowed for the result. The data unpacks to 72 bytes, so
  // 71 must fail and 72 must just pass. The vector is cleared in between so that the size checked
  // belongs to the second call.
  EXPECT_THROW(decompressVector(zipped, out, 71), OXException);
  out.clear();
  decompressVector(zipped, out, 72);
  EXPECT_EQ(out.size(), 72u);
}

// Inputs whose counts or dimensions do not fit the bytes they come with.
TEST(MatRead, TruncatedAndHostileInputFail) {
  const std::string x = fromHex(test::fixture("hex uint8_matrix"));
  const std::string flagsOf = words({6, 8});
  // Sets the outer byte count to the real size of the body, so that a case fails at the fault
  // placed inside it and not at the outer tag.
  auto matrixOf = [](const std::string& body) {
    return words({14, static_cast<std::uint32_t>(body.size())}) + body;
  };
  // A matrix element of the class and dimensions, an empty name, and `tail`.
  auto matrix = [&](std::uint32_t cls, std::uint32_t rows, std::uint32_t cols, const std::string& tail) {
    return matrixOf(flagsOf + words({cls, 0, 5, 8, rows, cols, 1, 0}) + tail);
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Seventy cells, each the single entry of the one before, exceed the limit of 64 levels.
  std::string deep;
  for (int i = 0; i < 70; ++i)
    deep += words({14, 0xFFFF}) + flagsOf + words({mxCELL_CLASS, 0, 5, 8, 1, 1, 1, 0});
  // Each level claims 0xFFFF bytes. The zeros appended here cover that claim even for the
  // innermost cell, as otherwise the input would be reported as cut short before the depth limit
  // is reached.
  deep.resize(deep.size() + 0x10000, '\0');
  // Sizes are chosen at the edges of the arithmetic. 65536 x 65536 is 0 in 32 bits and would match
  // the empty data part. 0xFFFF x 0xFFFF gives 4294836225 entries, and at 8 bytes for the smallest
  // entry 34358689800 bytes. The square of 0xFFFFFFFF still fits into 64 bits, but not 8 times
  // that.
  const std::vector<Case> cases = {
      {"tag cut short", x.substr(0, 5), "MAT input ends inside a tag: 8 bytes needed, 5 left."},
      {"matrix cut short", x.substr(0, 40),
       "MAT input ends inside a matrix element: 64 bytes needed, 32 left."},
      {"numeric count beyond the input", words({2, 0xFFFFFFF0, 1, 2}),
       "MAT input ends inside MAT numeric element of type miUINT8: 4294967280 bytes needed, 8 left."},
      {"numeric count that does not divide", words({3, 5, 0, 0}),
       "MAT numeric element of type miINT16 holds 5 bytes, no whole number of 2-byte values."},
      {"small form claiming 8 bytes", words({0x00080002, 0}), "MAT small data element claims 8 bytes"},
      {"dimensions whose 32-bit product wraps", matrix(mxDOUBLE_CLASS, 65536, 65536, words({2, 0})),
       "MAT matrix of 4294967296 values has a data part of 0 bytes of miUINT8; 4294967296 bytes expected."},
      {"uint8 data of the wrong count", matrix(mxUINT8_CLASS, 1, 3, words({2, 2, 0, 0})),
       "MAT matrix of 3 values has a data part of 2 bytes of miUINT8; 3 bytes expected."},
      {"int32 matrix stored as int16", matrix(mxINT32_CLASS, 1, 1, words({3, 4, 0, 0})),
       "MAT matrix data stored as miINT16 cannot be read as values of 4 bytes."},
      {"three dimensions", matrixOf(flagsOf + words({9, 0, 5, 12, 1, 1, 1, 0, 1, 0, 2, 0})),
       "MAT arrays of more than two dimensions are not supported."},
      {"flags of 4 bytes", matrixOf(words({6, 4, 9, 0, 5, 8, 1, 1, 1, 0, 2, 0})),
       "MAT array flags hold 4 bytes; 8 expected."},
      {"name beyond the input", matrixOf(flagsOf + words({9, 0, 5, 8, 0, 0, 1, 0x1000, 0, 0})),
       "MAT input ends inside a name: 4096 bytes needed, 8 left."},
      {"huge cell", matrix(mxCELL_CLASS, 0xFFFF, 0xFFFF, words({0, 0, 0, 0})),
       "MAT input ends inside a cell of 4294836225 entries: 34358689800 bytes needed, 16 left."},
      {"cell larger than 64 bits", matrix(mxCELL_CLASS, 0xFFFFFFFF, 0xFFFFFFFF, words({0, 0})),
       "MAT a cell of 18446744065119617025 entries is too large"},
      {"cell ending after its first entry", matrix(mxCELL_CLASS, 1, 2, x),
       "MAT input ends inside a cell: 1 of 2 entries read."},
      {"struct ending inside", matrix(mxSTRUCT_CLASS, 1, 1, words({0x00040006, 2, 1, 4, 0x00620061, 0}) + x),
       "MAT input ends inside a struct: 1 of 2 entries read."},
      {"field name length 0", matrix(mxSTRUCT_CLASS, 1, 1, words({0x00040006, 0, 1, 0})),
       "MAT field name length is 0."},
      {"field name length missing", matrix(mxSTRUCT_CLASS, 1, 1, words({6, 0, 1, 0})),
       "MAT field name length holds no value."},
      {"field names that do not divide", matrix(mxSTRUCT_CLASS, 1, 1, words({0x00040006, 3, 1, 4, 0x61, 0})),
       "MAT field names hold 4 bytes, no whole number of 3-byte names."},
      {"char array of the wrong count", matrix(mxCHAR_CLASS, 1, 2, words({4, 2, 0x68, 0})),
       "MAT char array of 2 characters holds 2 bytes; 4 expected."},
      {"char array stored as doubles", matrix(mxCHAR_CLASS, 1, 1, words({9, 8, 0, 0})),
       "MAT char array stored as miDOUBLE is not supported."},
      {"cells nested too deep", deep, "MAT elements nest deeper than 64 levels."},
      {"compressed small form", words({0x0004000F, 0}), "MAT compressed element in the small form."},
      {"compressed beyond the input", words({15, 100, 0, 0}),
       "MAT input ends inside a compressed element: 100 bytes needed, 8 left."},
  };
  for (const auto& c : cases) {
    // The message is matched as a part of the text, so the reader may add to it. The run without
    // seeking asks only for some failure, because there the shortage can be noticed at another
    // point and worded differently.
    EXPECT_THAT(readFailure(c.bytes), HasSubstr(c.message)) << c.what;
    // Without the size of the input the counts are bounded by the bytes
    // that really arrive.
    EXPECT_NE(readFailure(c.bytes, false), "") << c.what;
  }
}

}  // namespace
}  // namespace orvex::mat
