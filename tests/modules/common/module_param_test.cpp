/*
 * Drives single parameters through their setters and checks what each set does to the stored
 * value, the bound member, the callback count and the next read's report. The fixture's factory
 * registers what it makes in a map, and its integer helper puts every parameter at the path /i.
 * Reading a change uses it up, and a new parameter counts as changed, so several tests read once
 * and drop the result before the set they examine. Two tests without the fixture check the
 * comparison of doubles and the normalising of paths.
 */
#include "modules/common/module_param.hpp"
#include "modules/common/module_param_vector.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace orvex {
namespace {

struct Params : ::testing::Test {
  std::mutex mutex;
  ModuleParamMap map;
  ModuleParamFactory factory{&map, &mutex};
  int callbacks = 0;

  // The calls that bind a member pass its current value as `initial`, so parameter and member
  // agree before the first set. A caller that makes a second parameter here replaces the first in
  // the map.
  std::shared_ptr<ModuleParamInt> intParam(std::unique_ptr<ModuleValueRefBase<long long>> ref, long long min,
                                           long long max, int64_t initial = 0) {
    return factory.make<ModuleParamInt>(
        "i", initial, std::move(ref), [this] { ++callbacks; }, ModuleParamLimits<long long>{min, max},
        kModuleParamDefault);
  }

  // The report of one read: the node's timestamp, or 0 when not reported.
  uint64_t readStamp(ModuleParam& p) {
    // A new tree for each call, so a node found in it can only come from this read. Returning 0
    // for "not reported" is unambiguous because the first read already stamps 1.
    CoreNodeTree tree;
    p.readInto(tree);
    const auto found = tree.find(p.path());
    if (found == tree.end()) return 0;
    return found->second->lastChunkTimestamp();
  }
};

TEST_F(Params, IntegerClampingReportsTheBoundWithoutCallingBack) {
  long long member = 10;
  auto p = intParam(std::make_unique<ModuleValueIntRef<long long>>(&member), 0, 10, 10);
  // Uses up the report every new parameter owes; without it the next check would see that one and
  // not the effect of the set.
  readStamp(*p);
  p->setInt(10);
  EXPECT_EQ(readStamp(*p), 0u) << "an equal value is no change";
  // 15 is clamped to 10, which the member already holds, so nothing is called back, yet the
  // caller's value was altered and the next read must tell it.
  p->setInt(15);
  EXPECT_EQ(p->value(), 10);
  EXPECT_EQ(callbacks, 0) << "the member did not change";
  EXPECT_NE(readStamp(*p), 0u) << "the clamped set is still reported";
  // Clamped to 0, which does differ from the 10 held, so this time the member is written and the
  // callback runs.
  p->setInt(-3);
  EXPECT_EQ(member, 0);
  EXPECT_EQ(callbacks, 1);
}

TEST_F(Params, DoubleChangeTestAndNan) {
  double member = 1.0;
  auto p = factory.make<ModuleParamDouble>(
      "d", 1.0, std::make_unique<ModuleValueRef<double>>(&member), [this] { ++callbacks; },
      ModuleParamLimits<double>{0, 100}, kModuleParamDefault);
  readStamp(*p);
  // A step under the tolerance still lands in the parameter's own value, but it reaches neither
  // the member, the callback nor the next read. Parameter and member may therefore differ by such
  // a small amount.
  p->setDouble(1.0 + 1e-13);
  EXPECT_EQ(p->value(), 1.0 + 1e-13);
  EXPECT_EQ(member, 1.0);
  EXPECT_EQ(readStamp(*p), 0u);
  p->setDouble(1.1);
  EXPECT_EQ(member, 1.1);
  EXPECT_EQ(callbacks, 1);
  // Every ordering comparison with NaN is false, so neither bound takes hold. NaN against 1.1
  // counts as a change, which makes the second callback.
  p->setDouble(std::nan(""));
  EXPECT_TRUE(std::isnan(p->value())) << "NaN passes both bounds";
  EXPECT_EQ(callbacks, 2);
  p->setDouble(1e6);
  EXPECT_EQ(p->value(), 100.0);
}

// Two NaNs count as equal here, unlike with `==`, so setting NaN again is no change, while NaN
// against a number is one in either order.
TEST(DoubleValuesDiffer, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    double a, b;
    bool differ;
  } cases[] = {{1.0, 1.0, false},  {1.0, 1.0 + 1e-13, false}, {1.0, 1.1, true},
               {nan, nan, false},  {nan, 1.0, true},          {1.0, nan, true},
               {inf, -inf, false}, {inf, 1.0, true},          {0.0, 0.0, false}};
  for (const auto& c : cases) EXPECT_EQ(doubleValuesDiffer(c.a, c.b), c.differ) << c.a << " " << c.b;
}

TEST_F(Params, IntegerReferencesSaturateToTheMemberAndWriteBack) {
  struct Case {
    long long set;
    long long stored;
  };
  {
    int member = 0;
    // The limits span all of long long, so any narrowing seen in these blocks comes from the
    // reference and not from the clamp.
    auto p = intParam(std::make_unique<ModuleValueIntRef<int>>(&member), LLONG_MIN, LLONG_MAX);
    for (const Case& c : {Case{5000000000LL, INT_MAX}, Case{-5000000000LL, INT_MIN}, Case{-7, -7}}) {
      p->setInt(c.set);
      EXPECT_EQ(p->value(), c.stored) << c.set;
      EXPECT_EQ(member, c.stored) << c.set;
    }
  }
  {
    // Starts at 1 so that the set of -5, which ends at 0, is a real change and has to be written
    // to the member.
    unsigned int member = 1;
    auto p = intParam(std::make_unique<ModuleValueIntRef<unsigned int>>(&member), LLONG_MIN, LLONG_MAX, 1);
    for (const Case& c : {Case{-5, 0}, Case{5000000000LL, 4294967295LL}}) {
      p->setInt(c.set);
      EXPECT_EQ(p->value(), c.stored);
      EXPECT_EQ(member, static_cast<unsigned int>(c.stored));
    }
  }
  {
    unsigned long member = 1;
    auto p = intParam(std::make_unique<ModuleValueIntRef<unsigned long>>(&member), LLONG_MIN, LLONG_MAX, 1);
    p->setInt(5000000000LL);
    EXPECT_EQ(p->value(), 4294967295LL) << "the 32-bit range also for a 64-bit member";
    EXPECT_EQ(member, 4294967295UL);
  }
  {
    bool member = false;
    auto p = intParam(std::make_unique<ModuleValueIntRef<bool>>(&member), LLONG_MIN, LLONG_MAX);
    // The reference does not write back a 1 for a bool: the member turns true and the parameter
    // keeps 7.
    p->setInt(7);
    EXPECT_TRUE(member);
    EXPECT_EQ(p->value(), 7);
  }
}

TEST_F(Params, DoublesOnIntegerParametersSaturateAndRefuseNan) {
  // With no member behind the parameter, the values below show the conversion from double alone.
  auto p = intParam(std::make_unique<ModuleValueRefVoid<long long>>(), LLONG_MIN, LLONG_MAX);
  p->setDouble(2.9);
  EXPECT_EQ(p->value(), 2);
  // The fraction is cut off toward zero; rounding down would give -3 here.
  p->setDouble(-2.9);
  EXPECT_EQ(p->value(), -2);
  // Converting a double beyond the range of long long is undefined in C++, so the value has to be
  // held to the range before the cast.
  p->setDouble(1e300);
  EXPECT_EQ(p->value(), LLONG_MAX);
  p->setDouble(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(p->value(), LLONG_MIN);
  EXPECT_THAT(testing::thrownBy<OXTypeMismatchException>([&] { p->setDouble(std::nan("")); }),
              testing::Threw<OXTypeMismatchException>(
                  "Cannot set a NaN to a Integer (64 bit) module parameter for the node /i."));
  // The refused NaN leaves the value of the set before it in place.
  EXPECT_EQ(p->value(), LLONG_MIN);
}

TEST_F(Params, VoidReferenceCallsBackOnEveryChangeButNeverWhenSilent) {
  auto p = intParam(std::make_unique<ModuleValueRefVoid<long long>>(), 0, 10);
  // From 0, the sets to 3 and to 4 are changes and the repeated 3 is not, so two callbacks run
  // though no member is bound.
  p->setInt(3);
  p->setInt(3);
  p->setInt(4);
  EXPECT_EQ(callbacks, 2);
  // Uses up the reports of the sets so far, so that the one found after the silent set can only be
  // its own.
  readStamp(*p);
  p->setSilently(20);
  EXPECT_EQ(callbacks, 2);
  EXPECT_EQ(p->value(), 10) << "silent sets still clamp";
  EXPECT_NE(readStamp(*p), 0u) << "and mark the change";
}

TEST_F(Params, ReadsReportChangesStampedWithTheReadCounter) {
  auto p = intParam(std::make_unique<ModuleValueRefVoid<long long>>(), 0, 10);
  EXPECT_EQ(readStamp(*p), 1u) << "a fresh parameter is reported once";
  // Reports nothing but still advances the counter, which is why the next report is stamped 3 and
  // not 2.
  EXPECT_EQ(readStamp(*p), 0u);
  p->setInt(5);
  // Asking does not use up the change: the read that follows still reports it, and only that read
  // clears it.
  EXPECT_TRUE(p->hasUnreadChange());
  EXPECT_EQ(readStamp(*p), 3u);
  EXPECT_FALSE(p->hasUnreadChange());
  p->untrack();
  p->setInt(6);
  EXPECT_EQ(readStamp(*p), 0u) << "untracked parameters are not reported";
}

TEST_F(Params, StringsAndWaves) {
  std::string member;
  auto s = factory.make<ModuleParamString>(
      "s", "a", std::make_unique<ModuleValueRef<std::string>>(&member), [this] { ++callbacks; },
      kModuleParamDefault);
  // The number becomes text in the short general form, so a million reads 1e+06 and not 1000000.
  s->setDouble(1e6);
  EXPECT_EQ(s->value(), "1e+06");
  s->setInt(42);
  EXPECT_EQ(member, "42");
  EXPECT_EQ(callbacks, 2);
  auto w = factory.make<ModuleParamCoreAdvisorWave>("w", kModuleParamDefault);
  EXPECT_TRUE(w->isReadOnly()) << "advisor waves are read-only whatever the flags";
  w->setDouble(3);
  auto node = std::dynamic_pointer_cast<oxData<CoreAdvisorWave>>(w->makeNode());
  // Ends the test if the cast gave null, before the node is used below.
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->timestamped());
  EXPECT_EQ(node->lastChunkHeader()->flags & 16u, 16u);
}

TEST_F(Params, RegistrationReplacesAndTracks) {
  auto first = intParam(std::make_unique<ModuleValueRefVoid<long long>>(), 0, 1);
  auto second = intParam(std::make_unique<ModuleValueRefVoid<long long>>(), 0, 1);
  EXPECT_EQ(map.size(), 1u);
  // The size is checked before this because `operator[]` would add an empty entry for a missing
  // key.
  EXPECT_EQ(map["/i"], second);
  EXPECT_TRUE(second->isTracked());
}

// The first segment equal to the module's name is dropped, wherever it stands, and later ones
// stay: /a/sweep/b/sweep/c becomes /a/b/sweep/c. The match respects case and the lowering comes
// after it, so /Sweep/Start keeps both segments and ends as /sweep/start. The key has a leading
// slash even when the path has none, and an empty path gives "/".
TEST(NormalizeModuleParamPath, Table) {
  struct Case {
    const char* module;
    const char* path;
    const char* key;
  } cases[] = {
      {"sweep", "/sweep/start", "/start"},
      {"sweep", "sweep/start", "/start"},
      {"sweep", "start", "/start"},
      {"sweep", "/start", "/start"},
      {"sweep", "/Sweep/Start", "/sweep/start"},
      {"sweep", "", "/"},
      {"dataAcquisitionModule", "/dataAcquisitionModule/grid/Mode", "/grid/mode"},
      {"sweep", "/a/sweep/b/sweep/c", "/a/b/sweep/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeModuleParamPath(c.module, c.path), c.key) << c.path;
}

}  // namespace
}  // namespace orvex
