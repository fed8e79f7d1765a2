/*
 * Checks how thrownBy turns an exception into a Thrown value, and how the Threw matcher judges
 * that value. thrownBy runs a callable and lets classes it was not asked for pass through; the
 * Thrown keeps the exception itself beside its code, text and class name, so a test can ask for
 * the object again through is or as. When nothing is thrown, the result is false and holds an
 * empty text.
 */
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <kj/debug.h>

#include <stdexcept>

namespace orvex::testing {
namespace {

using ::testing::HasSubstr;

TEST(Thrown, CarriesTheClassCodeAndTextOfWhatWasCaught) {
  // Asked for the base class, thrownBy must still report the derived class that was thrown.
  const Thrown t = thrownBy<OXException>([] { throw ApiNotFoundException("/dev1/x"); });
  ASSERT_TRUE(t);
  EXPECT_EQ(t.code, 0x4003);
  EXPECT_THAT(t.what, HasSubstr("/dev1/x"));
  EXPECT_THAT(t.type, HasSubstr("ApiNotFoundException"));
  EXPECT_TRUE(t.is<OXAPIException>());
  EXPECT_FALSE(t.is<std::runtime_error>());

  const Thrown plain = thrownBy([] { throw std::runtime_error("plain"); });
  EXPECT_EQ(plain.code, 0) << "no code outside the OXException family";
  EXPECT_EQ(plain.what, "plain");

  const Thrown none = thrownBy([] {});
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.is<std::exception>());
  EXPECT_EQ(none.what, "");
}

TEST(Thrown, HoldsTheThrownObjectItself) {
  const auto original = std::make_exception_ptr(ApiNotFoundException("/dev1/x"));
  const Thrown t = thrownBy<OXException>([&] { std::rethrow_exception(original); });
  // Exception pointers compare equal only when they refer to the same exception object, so a copy
  // would fail here.
  EXPECT_EQ(t.exception, original);
  const ApiNotFoundException* object = t.as<ApiNotFoundException>();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object, t.as<OXException>()) << "one object, whatever class it is asked as";
  EXPECT_EQ(object->getErrorCode(), 0x4003);
  EXPECT_EQ(t.as<std::runtime_error>(), nullptr);
  EXPECT_EQ(Thrown{}.as<std::exception>(), nullptr);
}

TEST(Thrown, KjExceptionsCarryTheirDescription) {
  const Thrown t =
      thrownBy<kj::Exception>([] { kj::throwFatalException(KJ_EXCEPTION(FAILED, "broken", 7)); });
  ASSERT_TRUE(t);
  EXPECT_EQ(t.code, 0);
  EXPECT_THAT(t, Threw<kj::Exception>(HasSubstr("broken")));
  // The description alone, without the file and line what() adds.
  EXPECT_THAT(t.what, ::testing::Not(HasSubstr("thrown_test")));
  ASSERT_NE(t.as<kj::Exception>(), nullptr);
  EXPECT_EQ(t.as<kj::Exception>()->getType(), kj::Exception::Type::FAILED);
}

TEST(Thrown, OtherClassesPassThrough) {
  EXPECT_THROW(thrownBy<OXException>([] { throw std::runtime_error("not ours"); }), std::runtime_error);
  // The extra parentheses keep the macro from splitting its arguments at the comma between the
  // template arguments.
  EXPECT_THROW(
      (thrownBy<std::invalid_argument, std::out_of_range>([] { throw std::runtime_error("neither"); })),
      std::runtime_error);
}

TEST(Thrown, CatchesAnyOfSeveralUnrelatedClasses) {
  const auto either = [](auto raise) { return thrownBy<std::invalid_argument, std::out_of_range>(raise); };
  EXPECT_THAT(either([] { throw std::invalid_argument("first"); }), Threw<std::invalid_argument>("first"));
  EXPECT_THAT(either([] { throw std::out_of_range("second"); }), Threw<std::out_of_range>("second"));
  EXPECT_FALSE(either([] {}));
}

TEST(Thrown, TheMatcherChecksClassCodeAndText) {
  const Thrown t = thrownBy([] { throw OXAPIException("Sampling times must agree.", 0x8011); });
  EXPECT_THAT(t, Threw<OXAPIException>(0x8011, "Sampling times must agree."));
  EXPECT_THAT(t, Threw(HasSubstr("agree")));
  EXPECT_THAT(t, ::testing::Not(Threw<ApiNotFoundException>()));
  // The class and text match here, so the wrong code alone, 0x8000 against 0x8011, must make the
  // matcher refuse.
  EXPECT_THAT(t, ::testing::Not(Threw<OXException>(0x8000, "Sampling times must agree.")));
  EXPECT_THAT(t, ::testing::Not(Threw("other")));
  // Even a Threw without conditions requires that something was thrown.
  EXPECT_THAT(Thrown{}, ::testing::Not(Threw()));

  ::testing::StringMatchResultListener listener;
  // An OXAPIException passes as an OXException, so the explanation names only the code that was
  // found.
  EXPECT_FALSE(::testing::ExplainMatchResult(Threw<OXException>(0x8000), t, &listener));
  EXPECT_EQ(listener.str(), "code 0x8011");
  EXPECT_EQ(::testing::DescribeMatcher<const Thrown&>(Threw<OXException>(0x8000, "x")),
            "threw orvex::OXException with code 0x8000 whose text is equal to \"x\"");
}

}  // namespace
}  // namespace orvex::testing
