/*
 * Checks how raw sample data becomes what a device takes, from the owned and borrowed forms of
 * PreprocessedValue up to NodeProps picking a converter for a node path. The lookup goes from the
 * path to a rule and from the rule's preprocessor property to a registered name, and it holds only
 * when the device type fits; otherwise it ends at the shared default. The selection tests compare
 * converters by address, so it matters which object comes back and not just what it is called.
 */
#include "nodes/common/value_preprocessor.hpp"

#include "nodes/common/node_props.hpp"
#include "support/thrown.hpp"
#include "text_context.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace orvex {
namespace {

// Stands in for the instrument-specific converters: complex floats to one
// 32-bit word per sample.
class WordPacker final : public ValuePreprocessor {
 public:
  explicit WordPacker(std::string name) : ValuePreprocessor(std::move(name)) {}

 private:
  // The count is in complex samples, so 2 * count floats are read. The real part times 100 goes to
  // the upper half of the word and the imaginary part to the lower: 0.5 and 0.25 give 50 << 16 |
  // 25, which is 0x00320019.
  PreprocessedValue doPreprocess(const void* data, uint32_t, uint64_t count) const override {
    PreprocessedValue out(OX_VECTOR_ELEMENT_UINT32);
    out.reserve(count);
    const auto* samples = static_cast<const float*>(data);
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t word =
          static_cast<uint32_t>(samples[2 * i] * 100) << 16 | static_cast<uint16_t>(samples[2 * i + 1] * 100);
      out.append(&word, sizeof word);
    }
    return out;
  }
};

TEST(ValuePreprocessors, DefaultPassesThrough) {
  const double values[10] = {};
  ValuePreprocessor& passThrough = defaultValuePreprocessor();
  EXPECT_EQ(&passThrough, &defaultValuePreprocessor());
  EXPECT_EQ(passThrough.name(), "DefaultValuePreprocessor");
  const PreprocessedValue out = passThrough.preprocess(values, OX_VECTOR_ELEMENT_DOUBLE, 10);
  // The result borrows the caller's memory instead of copying it, so the input has to outlive it
  // and its own buffer stays empty.
  EXPECT_EQ(out.data(), values);
  EXPECT_EQ(out.elementType(), 5u);
  EXPECT_EQ(out.count(), 10u);
  EXPECT_TRUE(out.buffer().empty());
}

TEST(ValuePreprocessors, OwnedValueGrowsByElements) {
  PreprocessedValue owned(OX_VECTOR_ELEMENT_UINT32);
  owned.reserve(8);
  EXPECT_EQ(owned.count(), 0u);
  EXPECT_EQ(owned.data(), owned.buffer().data());
  // Room is asked for in elements: 8 of 4 bytes each are 32 bytes.
  EXPECT_GE(owned.buffer().capacity(), 32u);
  const uint32_t a = 0x01020304, b = 0xA0B0C0D0;
  owned.append(&a, 4);
  owned.append(&b, 4);
  EXPECT_EQ(owned.count(), 2u);
  ASSERT_EQ(owned.buffer().size(), 8u);
  uint32_t back[2];
  std::memcpy(back, owned.data(), 8);
  EXPECT_EQ(back[0], a);
  EXPECT_EQ(back[1], b);
  EXPECT_THROW(owned.append(&a, 2), OXTypeMismatchException);  // the wrong element size adds nothing
  EXPECT_EQ(owned.count(), 2u);
}

TEST(ValuePreprocessors, UnknownElementTypes) {
  // Construction takes an unknown type without complaint; the error comes once reserve needs the
  // element size.
  PreprocessedValue bad(9);
  EXPECT_THAT(testing::thrownBy<OXTypeMismatchException>([&] { bad.reserve(1); }),
              testing::Threw<OXTypeMismatchException>("Unknown vector element type 9"));
  PreprocessedValue huge(0xFFFFFFFFu);
  // Written as a signed number.
  EXPECT_THAT(testing::thrownBy<OXTypeMismatchException>([&] { huge.reserve(1); }),
              testing::Threw<OXTypeMismatchException>("Unknown vector element type -1"));
}

TEST(ValuePreprocessors, SelectionByRulesAndFamily) {
  static WordPacker trq("TrqWaveformPreprocessor");
  static WordPacker other("Other");
  NodeProps props(std::make_shared<testing::TextContext>());
  const std::string wave = "/dev12000/qachannels/0/generator/waveforms/0/wave";
  const std::string envelope = "/dev12000/qachannels/1/spectroscopy/envelope/wave";

  // Nothing registered yet: the rules name a preprocessor nobody provides.
  EXPECT_TRUE(props.hasPropertyWithPrefix(wave, kPreprocessorProperty));
  EXPECT_EQ(&props.getPreprocessor(wave, "TRQ"), &defaultValuePreprocessor());

  props.addPreprocessor(&other);
  // With the unrelated one registered first, picking by order instead of by name would fail the
  // cases below.
  props.addPreprocessor(&trq);
  struct Case {
    std::string path;
    const char* device;
    ValuePreprocessor* expected;
  };
  // TRQQA4 gets the TRQ converter, while VRX and an empty device name end at the default even
  // where the path has a rule.
  const Case cases[] = {
      {wave, "TRQ", &trq},
      {wave, "TRQQA4", &trq},
      {envelope, "TRQ", &trq},
      {"/DEV12000/QACHANNELS/0/GENERATOR/WAVEFORMS/0/WAVE", "TRQ", &trq},
      {wave, "VRX", &defaultValuePreprocessor()},
      {wave, "", &defaultValuePreprocessor()},
      {"/dev12000/qachannels/0/centerfreq", "TRQ", &defaultValuePreprocessor()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(&props.getPreprocessor(c.path, c.device), c.expected) << c.path << c.device;

  EXPECT_TRUE(
      props.hasPropertyWithPrefix("/DEV12000/qachannels/0/generator/waveforms/0/WAVE", "preprocessor"));
  EXPECT_FALSE(props.hasPropertyWithPrefix("/dev12000/qachannels/0/centerfreq", "preprocessor"));
  // An empty prefix is met by any property of the rule.
  EXPECT_TRUE(props.hasPropertyWithPrefix("/dev12000/qachannels/0/centerfreq", ""));
  EXPECT_TRUE(
      props.hasPropertyWithPrefix("/dev12000/qachannels/0/centerfreq", "unit"));  // "unit" itself counts
  // Falls back to the default rule, which has properties too.
  EXPECT_FALSE(props.hasPropertyWithPrefix("/dev12000/nothing", "preprocessor"));

  const float samples[4] = {0.5f, 0.25f, 1.0f, 0.0f};
  const PreprocessedValue out =
      props.getPreprocessor(wave, "TRQ").preprocess(samples, OX_VECTOR_ELEMENT_COMPLEX_FLOAT, 2);
  EXPECT_EQ(out.elementType(), 2u);
  EXPECT_EQ(out.count(), 2u);
  // Two samples, one 4-byte word each.
  EXPECT_EQ(out.buffer().size(), 8u);
}

}  // namespace
}  // namespace orvex
