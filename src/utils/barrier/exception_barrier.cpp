/*
 * Turns an exception into something a caller can use: a result code with a text, or a readable
 * description. The failure path sorts the exception in flight by class, and every branch but the
 * one for ClientException passes through logCurrent, which logs the details and hands the text
 * back. The description path works on an exception passed to it instead, walks to the innermost
 * nested cause and adds the place of the throw.
 */
#include "utils/barrier/exception_barrier.hpp"

#include "logging/logging.hpp"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>

#include <new>

namespace orvex {

namespace {

#ifdef OX_SOURCE_ROOT
constexpr const char* kSourceRoot = OX_SOURCE_ROOT;
#else
constexpr const char* kSourceRoot = "";
#endif

constexpr int kMaxNestingSteps = 512;

// Logs the exception being handled and returns the text for the caller.
std::string logCurrent(const char* heading, std::string text) {
  // Boost reads the exception from the active handler, so this has to be called from inside a
  // catch block.
  OX_LOG(logging::Severity::error) << heading << boost::current_exception_diagnostic_information(true);
  return text;
}

// Paths below the source tree are shown relative to it; others (headers of
// installed libraries, say) are shown whole rather than cut at a fixed length.
std::string relativeToSourceRoot(const std::string& file) {
  const std::string absolute = logging::resolveSourcePath(file);
  const std::string root = std::string(kSourceRoot) + "/";
  // The trailing slash keeps a root of "/a/b" from matching "/a/bc/x.cpp". With an empty source
  // root only "/" remains, and the size test then leaves the path whole.
  if (root.size() > 1 && absolute.compare(0, root.size(), root) == 0) return absolute.substr(root.size());
  return absolute;
}

}  // namespace

namespace detail {

OXResult_enum barrierFailure(std::string* errorText) noexcept {
  OXResult_enum result = 0;
  std::string text;
  try {
    try {
      // Terminates the program when no exception is being handled. The handlers below go from
      // derived to base: with std::exception first, the codes of the others would be lost.
      throw;
    } catch (const ClientException& e) {
      result = e.getErrorCode();
      text = e.what();
    } catch (const OXException& e) {
      result = e.getErrorCode();
      text = logCurrent("Caught OXException:\n", e.what());
    } catch (const std::bad_alloc& e) {
      result = 0x8002;
      text = logCurrent("Caught std::bad_alloc exception:\n", e.what());
    } catch (const std::exception& e) {
      result = 0x8000;
      text = logCurrent("Caught std exception:\n", e.what());
    } catch (...) {
      result = 0x8000;
      text = logCurrent("Caught unknown exception:\n", "Unknown error");
    }
    if (errorText) errorText->swap(text);
  } catch (...) {
    // Reached when copying a text or logging throws; errorText then keeps its old content.
    return 0x8000;
  }
  return result;
}

}  // namespace detail

std::string describeCurrentException(const OXException& e) {
  boost::exception_ptr held;
  try {
    held = boost::copy_exception(e);
  } catch (...) {
    held = boost::current_exception();
  }
  // Goes one level deeper per step: for A holding B holding C it ends with C. The bound stops a
  // chain that leads back to itself.
  for (int step = 0; step < kMaxNestingSteps; ++step) {
    boost::exception_ptr nested;
    try {
      boost::rethrow_exception(held);
    } catch (const boost::exception& be) {
      if (const auto* info = boost::get_error_info<boost::errinfo_nested_exception>(be)) nested = *info;
    } catch (...) {
    }
    if (!nested) break;
    held = nested;
  }
  std::string description;
  try {
    boost::rethrow_exception(held);
  } catch (const OXException& x) {
    description = x.what();
    const auto* file = boost::get_error_info<boost::throw_file>(x);
    const auto* line = boost::get_error_info<boost::throw_line>(x);
    // An exception thrown without a location has a null file and line -1, and gets no source line.
    if (file && *file && line && *line != -1) {
      description += "\nSource: " + relativeToSourceRoot(*file) + ":" + std::to_string(*line);
    }
  } catch (const std::exception& x) {
    description = x.what();
  } catch (...) {
    description = "<unknown exception type>";
  }
  return "Exception: " + description;
}

}  // namespace orvex
