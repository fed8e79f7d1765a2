/*
 * Exercises the path of a client's set into a module parameter. makeModuleParamSetter joins a
 * parameter and a value into a task; running the task converts the value to the parameter's type,
 * clamps numbers to the limits and stores the result, or throws OXTypeMismatchException and stores
 * nothing. Vector data is converted element by element by convertVectorData, which is also tested
 * by itself. The fixture's run() turns the outcome into a text, so a test compares applied sets
 * and refusals in the same way. The last tests cover number writes into vectors, the mark a
 * client's set leaves, and the log messages.
 */
#include "modules/common/module_param_setter.hpp"
#include "modules/common/module_param_vector.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace orvex {
namespace {

using detail::makeModuleParamSetter;

// One parameter of each kind, registered under a one-letter path that the refusal texts repeat
// with a slash in front. The mutex and the map come first because the factory points to them.
struct Setters : ::testing::Test {
  std::mutex mutex;
  ModuleParamMap map;
  ModuleParamFactory factory{&map, &mutex};
  // The upper limit is 2^53, exactly the result expected for the large integer in the conversion
  // test, so that value is stored without being clamped.
  std::shared_ptr<ModuleParamDouble> d = factory.make<ModuleParamDouble>(
      "d", 0.0, std::make_unique<ModuleValueRefVoid<double>>(), nullptr,
      ModuleParamLimits<double>{-1e300, 9007199254740992.0}, kModuleParamDefault);
  // The range of -1 to 10 is narrow on purpose: it lets a test see that clamping follows
  // conversion.
  std::shared_ptr<ModuleParamInt> i =
      factory.make<ModuleParamInt>("i", 0, std::make_unique<ModuleValueRefVoid<long long>>(), nullptr,
                                   ModuleParamLimits<long long>{-1, 10}, kModuleParamDefault);
  std::shared_ptr<ModuleParamString> s = factory.make<ModuleParamString>(
      "s", "", std::make_unique<ModuleValueRefVoid<std::string>>(), nullptr, kModuleParamDefault);
  std::shared_ptr<ModuleParamCoreAdvisorWave> w = factory.make<ModuleParamCoreAdvisorWave>("w", 1);
  std::shared_ptr<ModuleParamVector<double>> v =
      makeModuleParamVector(factory, "v", {1.0}, std::make_unique<ModuleValueRefVoid<std::vector<double>>>(),
                            nullptr, kModuleParamDefault);

  // The refusal text of running the task; empty when it applied.
  static std::string run(std::unique_ptr<threading::Task> task) {
    // The exception is caught around run() alone. A refusal thrown while the task was being made
    // would not be caught here and would fail the test.
    const testing::Thrown thrown = testing::thrownBy<OXTypeMismatchException>([&] { task->run(); });
    if (thrown) {
      EXPECT_EQ(thrown.code, 0x8000);
    }
    return thrown.what;
  }
};

TEST_F(Setters, ConversionMatrix) {
  // 2^53 + 1 has no double of its own. It lies halfway between 2^53 and 2^53 + 2, and rounding to
  // even gives 2^53.
  EXPECT_EQ(run(makeModuleParamSetter(d, 9007199254740993LL)), "");
  EXPECT_EQ(d->value(), 9007199254740992.0) << "the nearest double";
  // The fraction is cut off, not rounded: 2.9 becomes 2.
  EXPECT_EQ(run(makeModuleParamSetter(i, 2.9)), "");
  EXPECT_EQ(i->value(), 2);
  // Two steps: -2.9 is cut to -2, then raised to the lower limit -1.
  EXPECT_EQ(run(makeModuleParamSetter(i, -2.9)), "");
  EXPECT_EQ(i->value(), -1) << "-2 clamped to the limit";
  // This 7 is the last value i accepts in this test; the check after the refusals relies on it.
  EXPECT_EQ(run(makeModuleParamSetter(i, 7LL)), "");
  EXPECT_EQ(i->value(), 7);
  EXPECT_EQ(run(makeModuleParamSetter(d, 0.25)), "");
  EXPECT_EQ(d->value(), 0.25);
  EXPECT_EQ(run(makeModuleParamSetter(s, std::string("text"))), "");
  EXPECT_EQ(s->value(), "text");

  // Each row makes its task when the loop reaches it. The texts name the kind of value first and
  // the listed type of the parameter second, which is why an integer is "Integer" as a source but
  // "Integer (64 bit)" as a target.
  struct Refusal {
    std::function<std::unique_ptr<threading::Task>()> make;
    std::string text;
  } refusals[] = {
      {[&] { return makeModuleParamSetter(d, std::complex<double>(1, 2)); },
       "Cannot set a Complex to a Double module parameter for the node /d."},
      {[&] { return makeModuleParamSetter(s, 1LL); },
       "Cannot set a Integer to a String module parameter for the node /s."},
      {[&] { return makeModuleParamSetter(w, 1.0); },
       "Cannot set a Double to a OXAdvisorWave module parameter for the node /w."},
      {[&] { return makeModuleParamSetter(v, 1.0); },
       "Cannot set a Double to a OXVectorData module parameter for the node /v."},
      {[&] { return makeModuleParamSetter(v, 1LL); },
       "Cannot set a Integer to a OXVectorData module parameter for the node /v."},
      {[&] { return makeModuleParamSetter(i, std::string("x")); },
       "Cannot set a String to a Integer (64 bit) module parameter for the node /i."},
      {[&] { return makeModuleParamSetter(d, CoreVectorData(std::vector<double>{1.0})); },
       "Cannot set a Vector to a Double module parameter for the node /d."},
      {[&] { return makeModuleParamSetter(s, CoreVectorData(std::vector<double>{1.0})); },
       "Cannot set a Vector to a String module parameter for the node /s."},
      {[&] { return makeModuleParamSetter(i, CoreVectorData(std::vector<double>{1.0})); },
       "Cannot set a Vector to a Integer (64 bit) module parameter for the node /i."},
      {[&] { return makeModuleParamSetter(i, std::nan("")); },
       "Cannot set a NaN to a Integer (64 bit) module parameter for the node /i."},
  };
  // The NaN row is the one refusal where the types would fit: other doubles go into i, but no
  // integer can stand for a NaN.
  for (auto& r : refusals) EXPECT_EQ(run(r.make()), r.text);
  EXPECT_EQ(i->value(), 7) << "refusals leave the parameter alone";
}

// Builds vector data from raw bytes and a type code, for types the constructors used elsewhere do
// not give, such as text. The element count is the byte count divided by the element size, so
// three bytes of type 6 are three elements.
CoreVectorData vectorOf(uint32_t type, const std::vector<uint8_t>& bytes) {
  CoreVectorData data;
  assignFromArray(data, bytes.data(), bytes.size() / elementSize(static_cast<OXVectorElementType_enum>(type)),
                  type);
  return data;
}

template <class S>
std::vector<uint8_t> bytesOf(std::vector<S> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(S));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The template argument is the target type, the first argument the code of the source elements:
// here 1, 2 and 3 go with 16, 32 and 64 bit unsigned integers, 5 with double, 6 with text and 8
// with complex double.
TEST(ConvertVectorData, ElementConversions) {
  using V = std::vector<double>;
  // An integer that is too wide keeps its low bits: 0x1234 becomes 0x34. It is not clamped, unlike
  // the floating elements in the next test.
  EXPECT_EQ(convertVectorData<uint8_t>(1, CoreVectorData(std::vector<uint16_t>{0x1234})),
            std::vector<uint8_t>{0x34});
  EXPECT_EQ(convertVectorData<uint16_t>(2, CoreVectorData(std::vector<uint32_t>{0x12345})),
            std::vector<uint16_t>{0x2345});
  EXPECT_EQ(convertVectorData<double>(3, CoreVectorData(std::vector<uint64_t>{(1ULL << 53) + 1})),
            V{9007199254740992.0});
  // A float holds integers exactly up to 2^24; 2^24 + 1 is a tie and rounds to the even 16777216.
  EXPECT_EQ(convertVectorData<float>(2, CoreVectorData(std::vector<uint32_t>{(1U << 24) + 1})),
            std::vector<float>{16777216.0f});
  // Cut towards zero, so -0.5 becomes 0 and is not out of range for an unsigned target.
  EXPECT_EQ(convertVectorData<uint8_t>(5, CoreVectorData(V{2.9, -0.5})), (std::vector<uint8_t>{2, 0}));
  // Text bytes are plain char, signed on this platform.
  const CoreVectorData text = vectorOf(6, {0x41, 0x42, 0xE9});
  // 0xE9 read as a signed char is -23. In 8 bits that is 233 again, but wider unsigned targets
  // extend the sign first: 65536 - 23 = 65513 in 16 bits, 2^32 - 23 in 32 bits, and plain -23 as a
  // double.
  EXPECT_EQ(convertVectorData<uint8_t>(6, text), (std::vector<uint8_t>{65, 66, 233}));
  EXPECT_EQ(convertVectorData<uint16_t>(6, text), (std::vector<uint16_t>{65, 66, 65513}));
  EXPECT_EQ(convertVectorData<uint32_t>(6, text), (std::vector<uint32_t>{65, 66, 4294967273u}));
  EXPECT_EQ(convertVectorData<double>(6, text), (V{65, 66, -23}));
  // A partial trailing element is dropped; complex types give nothing.
  CoreVectorData fiveBytes = vectorOf(0, {1, 0, 0, 0, 9});
  // The data is tagged as bytes but read with code 2: the code passed in decides. Five bytes hold
  // one whole 32 bit element, 1 in little-endian order, and the fifth byte is left over.
  EXPECT_EQ(convertVectorData<uint32_t>(2, fiveBytes), std::vector<uint32_t>{1});
  EXPECT_TRUE(
      convertVectorData<double>(8, CoreVectorData(std::vector<std::complex<double>>{{1, 2}})).empty());
  EXPECT_TRUE(convertVectorData<double>(5, CoreVectorData()).empty());
}

TEST(ConvertVectorData, OutOfRangeFloatingElementsSaturate) {
  const double inf = std::numeric_limits<double>::infinity();
  const CoreVectorData data(std::vector<double>{-1.0, -1e300, 1e300, inf, -inf, 300.7});
  // Values outside the target's range go to its nearest end, infinities included. 300.7 shows that
  // the range is the target's: 255 in 8 bits, but 300 in 32 bits below, where it fits and just
  // loses its fraction.
  EXPECT_EQ(convertVectorData<uint8_t>(5, data), (std::vector<uint8_t>{0, 0, 255, 255, 0, 255}));
  EXPECT_EQ(convertVectorData<uint32_t>(5, data),
            (std::vector<uint32_t>{0, 0, UINT32_MAX, UINT32_MAX, 0, 300}));
  EXPECT_EQ(convertVectorData<uint64_t>(4, CoreVectorData(std::vector<float>{-5.0f, 1e30f})),
            (std::vector<uint64_t>{0, UINT64_MAX}));
  // One NaN refuses the whole vector, even after an element that converts well, so the caller
  // never gets a partial result.
  EXPECT_THROW(convertVectorData<uint16_t>(5, CoreVectorData(std::vector<double>{1.0, std::nan("")})),
               OXTypeMismatchException);
  const auto floats = convertVectorData<float>(5, CoreVectorData(std::vector<double>{std::nan("")}));
  // Asserted so that floats[0] below exists.
  ASSERT_EQ(floats.size(), 1u);
  EXPECT_TRUE(std::isnan(floats[0])) << "NaN stays NaN on floating elements";
}

TEST_F(Setters, VectorSetsStoreChangesOnlyAndRefuseNanIntoIntegers) {
  int changes = 0;
  auto u = factory.make<ModuleParamVector<uint16_t>>(
      "u", std::vector<uint16_t>{5}, std::make_unique<ModuleValueRefVoid<std::vector<uint16_t>>>(),
      [&] { ++changes; }, kModuleParamDefault);
  // The elements saturate on the way in: -3 becomes 0 and 70000 becomes 65535.
  EXPECT_EQ(run(makeModuleParamSetter(u, CoreVectorData(std::vector<double>{-3.0, 70000.0}))), "");
  EXPECT_EQ(u->value(), (std::vector<uint16_t>{0, 65535}));
  // The stored vector holds the converted elements, so the repeated input has to be compared after
  // conversion to be found equal.
  EXPECT_EQ(run(makeModuleParamSetter(u, CoreVectorData(std::vector<double>{-3.0, 70000.0}))), "");
  EXPECT_EQ(changes, 1) << "the same vector again changes nothing";
  EXPECT_EQ(run(makeModuleParamSetter(u, CoreVectorData(std::vector<double>{std::nan("")}))),
            "Cannot set a Vector holding NaN to a OXVectorData module parameter for the node /u.");
  EXPECT_EQ(u->value(), (std::vector<uint16_t>{0, 65535}));
  // Data without elements is a valid set: it empties the parameter and is the second change.
  // Setting it again, two lines on, is none.
  EXPECT_EQ(run(makeModuleParamSetter(u, CoreVectorData())), "");
  EXPECT_TRUE(u->value().empty());
  EXPECT_EQ(run(makeModuleParamSetter(u, CoreVectorData())), "");
  EXPECT_EQ(changes, 2);

  // NaN never equals: the same vector with a NaN counts as new each time.
  int doubleChanges = 0;
  auto dv = factory.make<ModuleParamVector<double>>(
      "dv", std::vector<double>{}, std::make_unique<ModuleValueRefVoid<std::vector<double>>>(),
      [&] { ++doubleChanges; }, kModuleParamDefault);
  const CoreVectorData withNan(std::vector<double>{1.0, std::nan("")});
  run(makeModuleParamSetter(dv, withNan));
  run(makeModuleParamSetter(dv, withNan));
  EXPECT_EQ(doubleChanges, 2);
  // Complex elements are refused, the parameter unchanged, however many.
  for (const CoreVectorData& complex : {CoreVectorData(std::vector<std::complex<double>>{{1, 2}}),
                                        CoreVectorData(std::vector<std::complex<float>>{{1, 2}, {3, 4}}),
                                        CoreVectorData(std::vector<std::complex<double>>{})}) {
    EXPECT_EQ(run(makeModuleParamSetter(dv, complex)),
              "Cannot set a Vector of complex numbers to a OXVectorData module parameter for the node /dv.");
  }
  // The two elements of the earlier set with a NaN are still there, and no callback ran for the
  // refused sets.
  EXPECT_EQ(dv->value().size(), 2u);
  EXPECT_EQ(doubleChanges, 2);
}

// A single number written directly to a vector parameter goes into each of its elements. This is
// not the client's way in: a setter task refuses a number for a vector.
TEST_F(Setters, NumberWritesIntoAVectorKeepItsLength) {
  int changes = 0;
  auto taps = makeModuleParamVector(
      factory, "taps", {1.0, 2.0, 3.0}, std::make_unique<ModuleValueRefVoid<std::vector<double>>>(),
      [&] { ++changes; }, kModuleParamDefault);
  taps->setDoubleValue(0.5, false);
  EXPECT_EQ(taps->value(), (std::vector<double>{0.5, 0.5, 0.5}));
  taps->setIntValue(-2, false);
  EXPECT_EQ(taps->value(), (std::vector<double>{-2.0, -2.0, -2.0}));
  // With no elements there is nothing to fill, so the number leaves the vector empty instead of
  // making it one element long.
  v->set({}, false);
  v->setDoubleValue(4.0, false);
  EXPECT_TRUE(v->value().empty());
  // Both writes to taps altered its contents, yet with false as the second argument the callback
  // did not run.
  EXPECT_EQ(changes, 0);
  // makeNode() returns a more general pointer; the cast shows that the node really carries vector
  // data, and the assertion keeps the next lines from using a null one.
  const auto node = std::dynamic_pointer_cast<oxData<CoreVectorData>>(taps->makeNode());
  ASSERT_TRUE(node);
  const CoreVectorData& read = node->lastChunk().data.back();
  EXPECT_EQ(read.elementType(), uint32_t(OX_VECTOR_ELEMENT_DOUBLE));
  EXPECT_EQ(read.elementCount(), 3u);
}

// What a module that computes from a copy of its parameters asks before it
// writes a result back: whether a client set the parameter after the copy.
TEST_F(Setters, OnlyASetThatTookCountsAsAClientsSet) {
  // The count is not tied to one parameter, so the test keeps its present value as a mark and
  // assumes nothing about where it starts.
  const uint64_t copied = ModuleParam::clientSetCount();
  d->setDouble(0.75);
  EXPECT_FALSE(d->setByClientSince(copied)) << "the module's own write";
  EXPECT_NE(run(makeModuleParamSetter(d, std::complex<double>(1, 2))), "");
  EXPECT_FALSE(d->setByClientSince(copied)) << "a refused set";

  // 0.75 is already stored from the module's own write, so nothing changes in value. The set must
  // still leave its mark, or a module would write its result over what the client just asked for.
  EXPECT_EQ(run(makeModuleParamSetter(d, 0.75)), "");
  EXPECT_TRUE(d->setByClientSince(copied)) << "the same value, set by a client, is the client's";
  // The mark is kept for each parameter: a set of d says nothing about i.
  EXPECT_FALSE(i->setByClientSince(copied));
  EXPECT_FALSE(d->setByClientSince(ModuleParam::clientSetCount())) << "a copy taken after the set";
}

TEST_F(Setters, ClampAndDeprecationMessages) {
  // Must be there before the sets below, as it is their messages that are looked for.
  testing::CapturedLog capture;
  auto x = factory.make<ModuleParamDouble>("x", 0.0, std::make_unique<ModuleValueRefVoid<double>>(), nullptr,
                                           ModuleParamLimits<double>{0, 1000}, kModuleParamDeprecated);
  // The two texts replace the usual clamp message for the lower and the upper limit. They are
  // format strings whose third argument is the limit itself: -4 is below 0 and logs "0 is the
  // least", 9 is above 5 and logs a text that starts with "only 5".
  auto y = factory.make<ModuleParamInt>(
      "y", 0, std::make_unique<ModuleValueRefVoid<long long>>(), nullptr,
      ModuleParamLimits<long long>{0, 5, "%3$d is the least", "only %3$.1f"}, kModuleParamDefault);
  // This one set brings out two messages, as x is deprecated and 1e6 is above its limit of 1000.
  // It has no texts of its own, so the clamp is logged with the old and the new value.
  run(makeModuleParamSetter(x, 1e6));
  run(makeModuleParamSetter(y, -4LL));
  run(makeModuleParamSetter(y, 9LL));
  EXPECT_TRUE(capture.contains("Module parameter /x clamped from 1e+06 to 1000"));
  EXPECT_TRUE(
      capture.contains("Module parameter /x is deprecated. See the Kelvane Programming Manual for more "
                       "information."));
  EXPECT_TRUE(capture.contains("0 is the least"));
  EXPECT_TRUE(capture.contains("only 5"));
}

}  // namespace
}  // namespace orvex
