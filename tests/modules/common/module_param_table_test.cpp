// A table's rows become registered parameters in their handles, bound as
// the row says: the member starts at the default (corrected by a narrower
// member), sets reach it with the member kind's narrowing, hooks run only on
// a change, and flags and limits (with their texts) reach the parameter.

#include "modules/common/module_param_table.hpp"

#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

// The factory holds the addresses of `params` and `mutex`, so the tests can look up by path in
// `params` what it made. GoogleTest builds a new fixture for each test, so `hooks` counts from 0
// every time.
struct Table : ::testing::Test {
  ModuleParamMap params;
  std::mutex mutex;
  ModuleParamFactory factory{&params, &mutex};
  int hooks = 0;
  void countHook() { ++hooks; }
};

TEST_F(Table, IntegerMembersNarrowAsTheirKindSays) {
  bool flag = false;
  int small = 0;
  unsigned int u32 = 0;
  uint64_t u64 = 0;
  long long i64 = 0;
  std::shared_ptr<ModuleParamInt> flagParam, smallParam, u32Param, u64Param, i64Param;
  makeModuleParams(factory, {
                                intParam("flag", 7, kAnyInt).bind(flag).into(flagParam),
                                intParam("small", 5000000000, kAnyInt).bind(small).into(smallParam),
                                intParam("u32", 5000000000, kAnyInt).bind(u32).into(u32Param),
                                intParam("u64", -5, kAnyInt).bind(u64).into(u64Param),
                                intParam("i64", 5000000000, kAnyInt).bind(i64).into(i64Param),
                            });
  // Made: the member holds the default as its kind narrows it, and so does
  // the parameter, but for a bool.
  EXPECT_TRUE(flag);
  // The bool is the one kind here where parameter and member part ways: the member can only say
  // true, while the parameter keeps the 7.
  EXPECT_EQ(flagParam->value(), 7);
  EXPECT_EQ(small, 2147483647);
  EXPECT_EQ(smallParam->value(), 2147483647);
  // Narrowing saturates and does not wrap: 5000000000 cut to 32 bits would leave 705032704, not
  // the largest unsigned int.
  EXPECT_EQ(u32, 4294967295u);
  EXPECT_EQ(u32Param->value(), 4294967295);
  // A negative default ends at 0 here too; a plain conversion of -5 to uint64_t would give a huge
  // number.
  EXPECT_EQ(u64, 0u);
  EXPECT_EQ(u64Param->value(), 0);
  EXPECT_EQ(i64, 5000000000);

  struct Case {
    const char* name;
    std::shared_ptr<ModuleParamInt> param;
    int64_t set;
    int64_t stored;  // the parameter's value after the set
    int64_t member;  // the member's value after it
    // Captures its member by reference and is called after the set, so it sees the new value; the
    // cast to int64_t lets members of different types share one column.
    std::function<int64_t()> read;
  };
  // The rows run in order on the same parameters, so each set starts from what the one before
  // left. The flag goes from true to false with 0 and back to true with -3, which shows that any
  // nonzero integer, negative ones too, turns it on. The 64-bit unsigned member is still held to
  // the 32-bit range, so 5000000000 ends at 4294967295.
  const Case cases[] = {
      {"bool off", flagParam, 0, 0, 0, [&] { return int64_t(flag); }},
      {"bool keeps the integer", flagParam, -3, -3, 1, [&] { return int64_t(flag); }},
      {"int", smallParam, -5000000000, -2147483648, -2147483648, [&] { return int64_t(small); }},
      {"unsigned int below 0", u32Param, -5, 0, 0, [&] { return int64_t(u32); }},
      {"unsigned long above 32 bits", u64Param, 5000000000, 4294967295, 4294967295,
       [&] { return int64_t(u64); }},
      {"long long", i64Param, -5000000000, -5000000000, -5000000000, [&] { return int64_t(i64); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.param->setInt(c.set);
    EXPECT_EQ(c.param->value(), c.stored);
    EXPECT_EQ(c.read(), c.member);
  }
}

TEST_F(Table, RowsAreRegisteredIntoTheirHandlesWithFlagsAndNoHookAtMaking) {
  // The starting values differ from the rows' defaults, so finding 2.5 and "new" later proves that
  // making wrote the members.
  double gain = -1.0;
  std::string label = "old";
  std::shared_ptr<ModuleParamDouble> gainParam, resultParam;
  std::shared_ptr<ModuleParamString> labelParam, oldParam;
  std::shared_ptr<ModuleParamInt> countParam;
  std::shared_ptr<ModuleParamVector<double>> tapsParam;
  std::shared_ptr<ModuleParamCoreAdvisorWave> waveParam;
  makeModuleParams(factory,
                   {
                       doubleParam("sub/gain", 2.5, kAnyFiniteDouble)
                           .bind(gain)
                           .hook(this, &Table::countHook)
                           .into(gainParam),
                       doubleParam("result", 0.0, kAnyDoubleOrInfinity).readOnly().into(resultParam),
                       stringParam("label", "new").bind(label).hook([this] { countHook(); }).into(labelParam),
                       stringParam("old", "").deprecated().into(oldParam),
                       intParam("count", 3, kZeroOrOne).into(countParam),
                       vectorParam("taps", {1.0, 2.0}).hook(this, &Table::countHook).into(tapsParam),
                       advisorWaveParam("wave").into(waveParam),
                   });
  // A lost row, or two rows sharing a path, would show here as a smaller map.
  ASSERT_EQ(params.size(), 7u);
  // The wave's row asks for no flag and still comes out read-only, whereas the result is read-only
  // because its row says so. Deprecation is added to the default flags and does not replace them.
  const std::pair<std::shared_ptr<ModuleParam>, uint32_t> made[] = {
      {gainParam, kModuleParamDefault},  {resultParam, kModuleParamReadOnly},
      {labelParam, kModuleParamDefault}, {oldParam, kModuleParamDefault | kModuleParamDeprecated},
      {countParam, kModuleParamDefault}, {tapsParam, kModuleParamDefault},
      {waveParam, kModuleParamReadOnly},
  };
  for (const auto& [param, flags] : made) {
    // Must come before `path()`, which would otherwise go through an empty handle.
    ASSERT_TRUE(param);
    SCOPED_TRACE(param->path());
    EXPECT_EQ(params.at(param->path()), param);
    EXPECT_TRUE(param->isTracked());
    EXPECT_EQ(param->flags(), flags);
  }
  // The row's name has no leading slash; the registered path gains one, and the map is keyed by
  // that form.
  EXPECT_EQ(gainParam->path(), "/sub/gain");
  EXPECT_EQ(gain, 2.5);
  EXPECT_EQ(label, "new");
  EXPECT_EQ(countParam->value(), 3) << "a default outside the limits is not clamped";
  EXPECT_EQ(tapsParam->value(), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(hooks, 0) << "making runs no hook";

  // The step is 1e-13 on 2.5, a relative 4e-14, so it counts as no change.
  gainParam->setDouble(2.5 + 1e-13);
  EXPECT_EQ(gain, 2.5) << "below the relative 1e-12 no change reaches the member";
  EXPECT_EQ(hooks, 0);
  // One real change for each way of hooking: a member function on a bound double, a lambda on a
  // bound string, and a member function on a vector with no member bound. Together they give the
  // count of 3.
  gainParam->setDouble(3.0);
  labelParam->set("newer");
  tapsParam->set({3.0});
  EXPECT_EQ(gain, 3.0);
  EXPECT_EQ(label, "newer");
  EXPECT_EQ(hooks, 3);
}

TEST_F(Table, LimitsAndTheirTextsReachTheParameter) {
  CapturedLog log;
  double rate = 5.0;
  std::shared_ptr<ModuleParamDouble> rateParam;
  std::shared_ptr<ModuleParamInt> switchParam;
  // `%3$.1f` prints the third argument with one decimal. The texts expected below, 0.1 and 200.0,
  // show that this argument is the bound and not the value asked for, which was 0.05 or 500.
  makeModuleParams(
      factory,
      {
          doubleParam("rate", 5.0, {0.1, 200.0, "below %3$.1f", "above %3$.1f"}).bind(rate).into(rateParam),
          intParam("switch", 0, kZeroOrOne).into(switchParam),
      });
  // The first set is held to 0.1 and the second to 200. The member shows only the last one, so the
  // log is what proves the lower clamp.
  rateParam->setDouble(0.05);
  rateParam->setDouble(500.0);
  switchParam->setInt(7);
  EXPECT_EQ(rate, 200.0);
  EXPECT_EQ(switchParam->value(), 1);
  EXPECT_TRUE(log.contains("below 0.1"));
  EXPECT_TRUE(log.contains("above 200.0"));
  EXPECT_TRUE(log.contains("Module parameter /switch clamped from 7 to 1"));
}

TEST_F(Table, UnboundRowsRunTheirHookOnEveryChangeAndRowsCanBeRebound) {
  const ModuleParamTable shared = {intParam("mode", 1, {0, 4})};
  std::shared_ptr<ModuleParamInt> mode;
  uint64_t member = 9;
  // `std::get` yields a reference into the const table, and `auto` copies the row from it, so the
  // edits below leave the shared table as it was.
  auto bound = std::get<ModuleParamRow<int64_t>>(shared.front());
  auto unbound = bound;
  // The new limits replace the row's {0, 4} in this copy alone; with the old ones the later set of
  // 6 would end at 4.
  bound.bind(member).limits(kAnyInt).into(mode);
  unbound.unbind().hook(this, &Table::countHook);
  // Both copies are still called "mode", and one path holds only one parameter, so the second
  // needs a name of its own.
  unbound.name = "other";
  makeModuleParams(factory, {bound, unbound});
  EXPECT_EQ(member, 1u);
  mode->setInt(6);
  EXPECT_EQ(member, 6u) << "the limits of the bound copy";
  // This row was given no handle, so its parameter is fetched from the map, which holds the base
  // type, and cast down.
  auto other = std::dynamic_pointer_cast<ModuleParamInt>(params.at("/other"));
  // From the default 1, the steps to 2 and to 3 are changes and the repeated 3 is not, hence two
  // hook calls.
  other->setInt(2);
  other->setInt(3);
  other->setInt(3);
  EXPECT_EQ(other->value(), 3);
  EXPECT_EQ(hooks, 2);
}

}  // namespace
}  // namespace orvex::testing
