#pragma once
// The exception family of the library. Every failure inside the library is an
// OXException carrying a message and a result code; the exception barrier
// turns them into the codes of the C interface.
//
// Throw with OX_THROW(SomeException(...)) (or the throw...At functions below)
// so that the throw location is recorded and the exception can be cloned into
// an exception pointer and rethrown on another thread.

#include "oxAPI.h"

#include <boost/assert/source_location.hpp>
#include <boost/exception/exception.hpp>
#include <boost/throw_exception.hpp>

#include <exception>
#include <string>

namespace orvex {

class OXException : public std::exception, public boost::exception {
 public:
  OXException() : OXException("OXException") {}
  explicit OXException(std::string message, OXResult_enum code = 0x8000)
      : message_(std::move(message)), code_(code) {}
  ~OXException() override = default;

  const char* what() const noexcept override { return message_.c_str(); }
  OXResult_enum getErrorCode() const noexcept { return code_; }

 private:
  std::string message_;
  OXResult_enum code_;
};

#define OX_DEFINE_MESSAGE_EXCEPTION(Name, Base)                      \
  class Name : public Base {                                         \
   public:                                                           \
    explicit Name(std::string message) : Base(std::move(message)) {} \
  }

class OXAPIException : public OXException {
 public:
  explicit OXAPIException(std::string message, OXResult_enum code = 0x8000)
      : OXException(std::move(message), code) {}
};

OX_DEFINE_MESSAGE_EXCEPTION(OXIOException, OXException);
OX_DEFINE_MESSAGE_EXCEPTION(OXIOInternalException, OXIOException);
OX_DEFINE_MESSAGE_EXCEPTION(OXIOConnectionResetException, OXIOException);
OX_DEFINE_MESSAGE_EXCEPTION(OXDeviceException, OXException);
OX_DEFINE_MESSAGE_EXCEPTION(OXTimeoutException, OXException);
OX_DEFINE_MESSAGE_EXCEPTION(OXTypeMismatchException, OXException);
OX_DEFINE_MESSAGE_EXCEPTION(OXAWGCompilerException, OXException);
OX_DEFINE_MESSAGE_EXCEPTION(OXVersionException, OXException);
OX_DEFINE_MESSAGE_EXCEPTION(OXIllegalPathException, OXException);

#undef OX_DEFINE_MESSAGE_EXCEPTION

#define OX_DEFINE_NAMED_DEFAULT_EXCEPTION(Name)                             \
  class Name : public OXException {                                         \
   public:                                                                  \
    Name() : OXException(#Name) {}                                          \
    explicit Name(std::string message) : OXException(std::move(message)) {} \
  }

OX_DEFINE_NAMED_DEFAULT_EXCEPTION(OXSocketException);
OX_DEFINE_NAMED_DEFAULT_EXCEPTION(OXOutOfRangeException);
OX_DEFINE_NAMED_DEFAULT_EXCEPTION(OXInterruptException);

#undef OX_DEFINE_NAMED_DEFAULT_EXCEPTION

// Carries 0x800F although it is no interface exception.
class OXInternalException : public OXException {
 public:
  explicit OXInternalException(std::string message) : OXException(std::move(message), 0x800F) {}
};

// Base of the interface exceptions. Their messages are built from a class
// name, the code and the code's text; the barrier passes them to the caller
// without a log record.
class ClientException : public OXAPIException {
 protected:
  ClientException(const std::string& name, OXResult_enum code);
  ClientException(const std::string& name, OXResult_enum code, const std::string& information);
};

class ApiNotFoundException : public ClientException {
 public:
  explicit ApiNotFoundException(const std::string& path)
      : ClientException("OXAPINotFoundException", 0x4003, "Path '" + path + "'.") {}
};

class ApiInvalidKeywordException : public ClientException {
 public:
  explicit ApiInvalidKeywordException(const std::string& keyword)
      : ClientException("OXAPIInvalidKeywordException", 0x4005, "Keyword '" + keyword + "'.") {}
};

class ApiTypeMismatchException : public ClientException {
 public:
  explicit ApiTypeMismatchException(const std::string& path)
      : ClientException("OXAPITypeMismatchException", 0x801C, "Path '" + path + "'.") {}
};

class ApiTimeoutException : public ClientException {
 public:
  ApiTimeoutException() : ClientException("OXAPITimeoutException", 0x800D) {}
};

class ApiInternalException : public ClientException {
 public:
  ApiInternalException() : ClientException("OXAPIInternalException", 0x800F) {}
  explicit ApiInternalException(const std::string& information)
      : ClientException("OXAPIInternalException", 0x800F, information) {}
};

class ApiLengthException : public ClientException {
 public:
  ApiLengthException() : ClientException("OXAPILengthException", 0x8010) {}
  explicit ApiLengthException(const std::string& information)
      : ClientException("OXAPILengthException", 0x8010, information) {}
};

class ApiServerException : public ClientException {
 public:
  explicit ApiServerException(OXResult_enum code) : ClientException("OXAPIServerException", code) {}
  ApiServerException(OXResult_enum code, const std::string& information)
      : ClientException("OXAPIServerException", code, information) {}
};

class ApiConnectionException : public ClientException {
 public:
  ApiConnectionException() : ClientException("OXAPIConnectionException", 0x800C) {}
  explicit ApiConnectionException(const std::string& information)
      : ClientException("OXAPIConnectionException", 0x800C, information) {}
};

class ApiLevelException : public ClientException {
 public:
  ApiLevelException() : ClientException("OXAPILevelException", 0x800C) {}
};

class ApiCommandException : public ClientException {
 public:
  ApiCommandException() : ClientException("OXAPICommandException", 0x800E) {}
};

class ApiSampleLossException : public ClientException {
 public:
  explicit ApiSampleLossException(const std::string& information)
      : ClientException("OXAPISampleLossException", 0x8021, information) {}
};

namespace detail {
// Keeps `e` among the last few exceptions thrown on this thread.
void rememberThrown(const std::exception_ptr& e) noexcept;
}  // namespace detail

// The latest of the last few exceptions of the family thrown on this thread
// (by throwAt, or rethrown from an ExceptionOr) whose text is `what`; null
// when there is none. It finds an exception again after a layer that keeps
// only its text (kj turns one thrown in a continuation into a kj::Exception).
std::exception_ptr recentlyThrown(const std::string& what) noexcept;

// Throws `e` with the source location attached; never returns. The thrown
// object is caught as its own class and can be cloned (boost::exception_ptr,
// std::exception_ptr) and rethrown elsewhere.
//
// The thrown object is also remembered by its thread (see recentlyThrown).
template <class E>
[[noreturn]] void throwAt(const E& e, const boost::source_location& where) {
  // What boost::throw_exception would throw, made first so that it can be
  // remembered; rethrowing it throws that very object.
  std::exception_ptr thrown = std::make_exception_ptr(boost::wrapexcept<E>(e, where));
  detail::rememberThrown(thrown);
  std::rethrow_exception(thrown);
}

// The throws of the classes above are compiled once, in exceptions.cpp: each
// would otherwise bring the wrapper class with its copy and rethrow into every
// source that throws it.
// clang-format off
#define OX_FOR_EACH_THROWN_CLASS(X) \
  X(OXException)                    \
  X(OXAPIException)                 \
  X(OXIOException)                  \
  X(OXIOInternalException)          \
  X(OXIOConnectionResetException)   \
  X(OXDeviceException)              \
  X(OXTimeoutException)             \
  X(OXTypeMismatchException)        \
  X(OXAWGCompilerException)         \
  X(OXVersionException)             \
  X(OXIllegalPathException)         \
  X(OXSocketException)              \
  X(OXOutOfRangeException)          \
  X(OXInterruptException)           \
  X(OXInternalException)            \
  X(ApiNotFoundException)           \
  X(ApiInvalidKeywordException)     \
  X(ApiTypeMismatchException)       \
  X(ApiTimeoutException)            \
  X(ApiInternalException)           \
  X(ApiLengthException)             \
  X(ApiServerException)             \
  X(ApiConnectionException)         \
  X(ApiLevelException)              \
  X(ApiCommandException)            \
  X(ApiSampleLossException)
// clang-format on
#define OX_DECLARE_THROW(E) extern template void throwAt<E>(const E& e, const boost::source_location& where);
OX_FOR_EACH_THROWN_CLASS(OX_DECLARE_THROW)
#undef OX_DECLARE_THROW

[[noreturn]] void throwOXExceptionAt(const OXException& e, const boost::source_location& where);
[[noreturn]] void throwOXAPIExceptionAt(const OXAPIException& e, const boost::source_location& where);
[[noreturn]] void throwOXTypeMismatchExceptionAt(const OXTypeMismatchException& e,
                                                 const boost::source_location& where);
[[noreturn]] void throwApiInternalException(const ApiInternalException& e,
                                            const boost::source_location& where);

}  // namespace orvex

// Throws an exception of the family with the current source location.
#define OX_THROW(exception_expr) ::orvex::throwAt((exception_expr), BOOST_CURRENT_LOCATION)
