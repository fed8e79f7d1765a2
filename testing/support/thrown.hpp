#pragma once
// What a call threw, caught as one class of exceptions (or a few): its class,
// error code and text in one value, so that a test checks a failure in one
// expression, and a gmock matcher over it. The tests' one way to check a
// failure:
//   EXPECT_THAT(thrownBy<OXException>([&] { call(); }),
//               Threw<ApiNotFoundException>(0x4003, HasSubstr("Path")));
// The object itself (its source location, nested exception or own fields)
// stays reachable through as<T>().

#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <kj/exception.h>
#include <boost/core/demangle.hpp>

#include <exception>
#include <ostream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace orvex::testing {

struct Thrown {
  std::exception_ptr exception;  // null when the call returned
  std::string type;              // the thrown object's own class
  OXResult_enum code = 0;        // for the OXException family, else 0
  std::string what;

  explicit operator bool() const { return exception != nullptr; }

  // Whether the thrown object is a T (or derives from it).
  template <class T>
  bool is() const {
    return as<T>() != nullptr;
  }

  // The thrown object as a T, null when it is none (or nothing was thrown).
  // The object is the one `exception` holds, so the pointer stays valid as
  // long as this Thrown (or a copy of it) lives.
  template <class T>
  const T* as() const {
    if (!exception) return nullptr;
    try {
      std::rethrow_exception(exception);
    } catch (const T& e) {
      return &e;
    } catch (...) {
    }
    return nullptr;
  }
};

namespace thrown_detail {

// Cap'n Proto's exceptions are no std::exception by their interface and
// carry their text as a description.
inline std::string textOf(const std::exception& e) { return e.what(); }
inline std::string textOf(const kj::Exception& e) { return e.getDescription().cStr(); }

template <class E>
OXResult_enum codeOf(const E& e) {
  if constexpr (std::is_polymorphic_v<E>) {
    if (const auto* ox = dynamic_cast<const OXException*>(&e)) return ox->getErrorCode();
  }
  return 0;
}

}  // namespace thrown_detail

// Calls `call` and returns what it threw when that is an E (or one of More,
// for classes that share no base but OXException); anything else passes
// through and fails the test as an unexpected exception. An empty Thrown
// when the call returned.
template <class E = std::exception, class... More, class Call>
Thrown thrownBy(Call&& call) {
  try {
    if constexpr (sizeof...(More) == 0) {
      std::forward<Call>(call)();
    } else {
      return thrownBy<More...>(std::forward<Call>(call));
    }
  } catch (const E& e) {
    Thrown t;
    t.exception = std::current_exception();
    t.type = boost::core::demangle(typeid(e).name());
    t.code = thrown_detail::codeOf(e);
    t.what = thrown_detail::textOf(e);
    return t;
  }
  return {};
}

inline void PrintTo(const Thrown& t, std::ostream* os) {
  if (!t) {
    *os << "nothing thrown";
    return;
  }
  *os << t.type << " (code 0x" << std::hex << t.code << std::dec << "): \"" << t.what << "\"";
}

namespace thrown_detail {

template <class E>
class ThrewMatcher : public ::testing::MatcherInterface<const Thrown&> {
 public:
  ThrewMatcher(bool checkCode, OXResult_enum code, ::testing::Matcher<const std::string&> text)
      : checkCode_(checkCode), code_(code), text_(std::move(text)) {}

  bool MatchAndExplain(const Thrown& t, ::testing::MatchResultListener* listener) const override {
    if (!t) {
      *listener << "nothing was thrown";
      return false;
    }
    if (!t.is<E>()) {
      *listener << "threw " << t.type;
      return false;
    }
    if (checkCode_ && t.code != code_) {
      *listener << "code 0x" << std::hex << t.code << std::dec;
      return false;
    }
    return text_.MatchAndExplain(t.what, listener);
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "threw " << boost::core::demangle(typeid(E).name());
    if (checkCode_) *os << " with code 0x" << std::hex << code_ << std::dec;
    *os << " whose text ";
    text_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const override {
    *os << "not (";
    DescribeTo(os);
    *os << ")";
  }

 private:
  bool checkCode_;
  OXResult_enum code_;
  ::testing::Matcher<const std::string&> text_;
};

}  // namespace thrown_detail

// Matches a Thrown whose exception is an E and whose text matches `text`
// (a string or a matcher such as HasSubstr).
template <class E = std::exception>
::testing::Matcher<const Thrown&> Threw(::testing::Matcher<const std::string&> text = ::testing::_) {
  return ::testing::MakeMatcher(new thrown_detail::ThrewMatcher<E>(false, 0, std::move(text)));
}

// The same, and the error code must be `code`.
template <class E = std::exception>
::testing::Matcher<const Thrown&> Threw(OXResult_enum code,
                                        ::testing::Matcher<const std::string&> text = ::testing::_) {
  return ::testing::MakeMatcher(new thrown_detail::ThrewMatcher<E>(true, code, std::move(text)));
}

}  // namespace orvex::testing
