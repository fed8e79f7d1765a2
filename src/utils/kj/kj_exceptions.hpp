#pragma once
// Conversions between the exception worlds of the asynchronous layer: kj's
// promises carry kj::Exception, the library's results carry any exception
// by std::exception_ptr.

#include "utils/exceptions/exceptions.hpp"

#include <kj/exception.h>

#include <exception>
#include <string>

namespace orvex::kj_asio {

// The exception as kj would report it: a kj::Exception is copied, a standard
// exception becomes a FAILED one with its text. Never throws.
kj::Exception toKjException(const std::exception_ptr& e) noexcept;

// The description of a kj exception alone (no file, line or type).
std::string kjDescription(const kj::Exception& e);

// The library's own failure behind `e`, when `e` is what kj made of an
// exception of the family thrown in a continuation (kj keeps only
// "std::exception: " and its text) and that exception was thrown recently on
// this thread; failures of the transport itself (OXIOException,
// OXSocketException) are not returned, nor is anything else. Null otherwise.
std::exception_ptr ownFailureBehind(const kj::Exception& e) noexcept;

// The exception as an OXException: one of the family unchanged (sliced to
// the base), a kj::Exception as "Unexpected exception occurred: " + its
// description, another standard exception as "std::exception occurred: " +
// its text, anything else as "Unexpected exception occurred.".
OXException toOXException(const std::exception_ptr& e);

}  // namespace orvex::kj_asio
