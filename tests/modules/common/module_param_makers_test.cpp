// Each maker registers its parameter under its path, binds the member it
// names (or none) and clamps numeric values to its limits.

#include "modules/common/module_param_makers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvex {
namespace {

// The factory holds pointers to the map and the mutex, so both are declared before it and outlive
// it.
struct Makers : ::testing::Test {
  ModuleParamMap params;
  std::mutex mutex;
  ModuleParamFactory factory{&params, &mutex};
  int changes = 0;
  // One counter serves all parameters made with this callback, so a test that looks at a single
  // set compares the count before and after it.
  std::function<void()> counted = [this] { ++changes; };
};

// Makes one parameter with each maker, then runs the same steps on each through a table of small
// functions, since the parameters differ in type and in how a value is set.
TEST_F(Makers, EachRegistersBindsAndClamps) {
  // The bound values keep the addresses of these locals, whereas the map belongs to the fixture
  // and lives longer. Set the parameters within the test body only.
  long long int64Member = 0;
  bool boolMember = false;
  double doubleMember = 0;
  std::string stringMember;

  struct Case {
    const char* maker;
    std::shared_ptr<ModuleParam> param;
    std::function<void()> setInRange;  // and the member it must reach
    // The makers with "Void" in their name bind no member, so for them this looks at the
    // parameter's own value instead.
    std::function<bool()> memberReached;
    std::function<void()> setOutOfRange;  // null for strings
    std::function<bool()> clamped;
  };
  auto i64 = makeModuleParamIntRefInt64(factory, "int64", 5,
                                        std::make_unique<ModuleValueIntRef<long long>>(&int64Member), counted,
                                        {0, 10}, kModuleParamDefault);
  // The parameter is an integer limited to 0 and 1 while the member is a bool: the default 1 makes
  // the member true, and setting 0 makes it false.
  auto boolean = makeModuleParamIntRefBoolDefaultInt(factory, "flag", 1,
                                                     std::make_unique<ModuleValueIntRef<bool>>(&boolMember),
                                                     counted, {0, 1}, kModuleParamDefault);
  // Read-only, and yet setInt changes it in the table below: the flag is a property to be asked
  // for and does not stop a write made directly on the parameter.
  auto intVoid =
      makeModuleParamIntRefVoid(factory, "intvoid", 3, std::make_unique<ModuleValueRefVoid<long long>>(),
                                counted, {-4, 4}, kModuleParamReadOnly);
  auto dbl = makeModuleParamDoubleRef(factory, "sub/double", 1.5,
                                      std::make_unique<ModuleValueRef<double>>(&doubleMember), counted,
                                      {-2.0, 2.0}, kModuleParamDefault);
  auto dblVoid = makeModuleParamDoubleRefVoid(factory, "doublevoid", 0.25,
                                              std::make_unique<ModuleValueRefVoid<double>>(), counted,
                                              {0.0, 1.0}, kModuleParamDefault);
  auto str = makeModuleParamString(factory, "text", "a",
                                   std::make_unique<ModuleValueRef<std::string>>(&stringMember), counted,
                                   kModuleParamDefault);
  auto strVoid = makeModuleParamStringRefVoid(factory, "textvoid", "b",
                                              std::make_unique<ModuleValueRefVoid<std::string>>(), counted,
                                              kModuleParamDefault);

  // Each in-range value differs from the default of its parameter, for example 7 against 5. An
  // equal value would be no change, the callback would not run and the count below would fail.
  const Case cases[] = {
      {"IntRefInt64", i64, [&] { i64->setInt(7); }, [&] { return int64Member == 7; },
       [&] { i64->setInt(99); }, [&] { return i64->value() == 10 && int64Member == 10; }},
      {"IntRefBoolDefaultInt", boolean, [&] { boolean->setInt(0); }, [&] { return !boolMember; },
       [&] { boolean->setInt(-3); }, [&] { return boolean->value() == 0; }},
      {"IntRefVoid", intVoid, [&] { intVoid->setInt(-2); }, [&] { return intVoid->value() == -2; },
       [&] { intVoid->setInt(-100); }, [&] { return intVoid->value() == -4; }},
      {"DoubleRef", dbl, [&] { dbl->setDouble(0.5); }, [&] { return doubleMember == 0.5; },
       [&] { dbl->setDouble(7.0); }, [&] { return dbl->value() == 2.0 && doubleMember == 2.0; }},
      {"DoubleRefVoid", dblVoid, [&] { dblVoid->setDouble(0.75); }, [&] { return dblVoid->value() == 0.75; },
       [&] { dblVoid->setDouble(-1.0); }, [&] { return dblVoid->value() == 0.0; }},
      {"String", str, [&] { str->set("z"); }, [&] { return stringMember == "z"; }, nullptr, nullptr},
      {"StringRefVoid", strVoid, [&] { strVoid->set("y"); }, [&] { return strVoid->value() == "y"; }, nullptr,
       nullptr},
  };
  // The map has one entry per maker, so no two of them ended up under the same path.
  EXPECT_EQ(params.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maker);
    // Asserted, not just expected, because at() below would throw for a path that is not there.
    ASSERT_EQ(params.count(c.param->path()), 1u);
    EXPECT_EQ(params.at(c.param->path()), c.param);
    // The count also grows with out-of-range sets of earlier rows, so it is taken anew for each
    // row.
    const int before = changes;
    c.setInRange();
    EXPECT_TRUE(c.memberReached());
    EXPECT_EQ(changes, before + 1) << "a change runs the callback once";
    // Strings have no limits, so their rows leave the function null, and calling a null
    // std::function would throw.
    if (c.setOutOfRange) {
      c.setOutOfRange();
      EXPECT_TRUE(c.clamped());
    }
  }
  EXPECT_TRUE(intVoid->isReadOnly());
  EXPECT_FALSE(dbl->isReadOnly());
}

TEST_F(Makers, BoundMembersStartAtTheDefaultAndSameValuesAreNoChange) {
  // The members start with values other than the defaults, so the checks below prove that making a
  // parameter writes its default through to the member.
  long long int64Member = -1;
  double doubleMember = -1;
  bool boolMember = false;
  std::string stringMember = "old";
  auto i64 = makeModuleParamIntRefInt64(factory, "int64", 5,
                                        std::make_unique<ModuleValueIntRef<long long>>(&int64Member), counted,
                                        {0, 10}, kModuleParamDefault);
  auto dbl = makeModuleParamDoubleRef(factory, "double", 1.0,
                                      std::make_unique<ModuleValueRef<double>>(&doubleMember), counted,
                                      {-2.0, 2.0}, kModuleParamDefault);
  auto boolean = makeModuleParamIntRefBoolDefaultInt(factory, "flag", 1,
                                                     std::make_unique<ModuleValueIntRef<bool>>(&boolMember),
                                                     counted, {0, 1}, kModuleParamDefault);
  auto str = makeModuleParamString(factory, "text", "new",
                                   std::make_unique<ModuleValueRef<std::string>>(&stringMember), counted,
                                   kModuleParamDefault);
  EXPECT_EQ(int64Member, 5);
  EXPECT_EQ(doubleMember, 1.0);
  EXPECT_TRUE(boolMember);
  EXPECT_EQ(stringMember, "new");
  EXPECT_EQ(changes, 0) << "making runs no callback";

  i64->setInt(5);
  // The difference of 1e-13 is well above what a double can resolve near 1.0, so it is a tolerance
  // in the parameter that makes this no change. The next set, 1e-11 away, counts; the tolerance
  // lies between the two.
  dbl->setDouble(1.0 + 1e-13);
  EXPECT_EQ(changes, 0);
  dbl->setDouble(1.0 + 1e-11);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace orvex
