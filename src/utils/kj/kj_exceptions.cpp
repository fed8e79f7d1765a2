#include "utils/kj/kj_exceptions.hpp"

#include <kj/string.h>

namespace orvex::kj_asio {

kj::Exception toKjException(const std::exception_ptr& e) noexcept {
  if (!e) return kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::str("no exception"));
  try {
    std::rethrow_exception(e);
  } catch (const kj::Exception& k) {
    return k;
  } catch (const std::exception& s) {
    return kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::str(s.what()));
  } catch (...) {
  }
  return kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::str("unknown exception"));
}

std::string kjDescription(const kj::Exception& e) {
  const kj::StringPtr text = e.getDescription();
  return std::string(text.cStr(), text.size());
}

std::exception_ptr ownFailureBehind(const kj::Exception& e) noexcept {
  const kj::StringPtr kConverted = "std::exception: ";
  if (e.getType() != kj::Exception::Type::FAILED) return {};
  const kj::StringPtr text = e.getDescription();
  if (!text.startsWith(kConverted)) return {};
  std::exception_ptr own;
  try {
    own = recentlyThrown(std::string(text.slice(kConverted.size()).cStr()));
    if (!own) return {};
    std::rethrow_exception(own);
  } catch (const OXIOException&) {
    return {};
  } catch (const OXSocketException&) {
    return {};
  } catch (...) {
  }
  return own;
}

OXException toOXException(const std::exception_ptr& e) {
  if (!e) return OXException("Unexpected exception occurred.");
  try {
    std::rethrow_exception(e);
  } catch (const OXException& ox) {
    return ox;
  } catch (const kj::Exception& k) {
    return OXException("Unexpected exception occurred: " + kjDescription(k));
  } catch (const std::exception& s) {
    return OXException(std::string("std::exception occurred: ") + s.what());
  } catch (...) {
  }
  return OXException("Unexpected exception occurred.");
}

}  // namespace orvex::kj_asio
