#include "utils/exceptions/exceptions.hpp"

#include "utils/exceptions/result_codes.hpp"

namespace orvex {

ClientException::ClientException(const std::string& name, OXResult_enum code)
    : OXAPIException(name + " with status code: " + std::to_string(code) + ". " +
                         resultMessage(code) + ".",
                     code) {}

ClientException::ClientException(const std::string& name, OXResult_enum code,
                                 const std::string& information)
    : OXAPIException(name + " with status code: " + std::to_string(code) + " - " +
                         resultMessage(code) + "." + " Extended information: " + information,
                     code) {}

void throwOXExceptionAt(const OXException& e, const boost::source_location& where) {
  throwAt(e, where);
}

void throwOXAPIExceptionAt(const OXAPIException& e, const boost::source_location& where) {
  throwAt(e, where);
}

void throwOXTypeMismatchExceptionAt(const OXTypeMismatchException& e,
                                    const boost::source_location& where) {
  throwAt(e, where);
}

void throwApiInternalException(const ApiInternalException& e, const boost::source_location& where) {
  throwAt(e, where);
}

}  // namespace orvex
