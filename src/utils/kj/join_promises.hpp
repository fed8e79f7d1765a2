#pragma once
// Waiting for several results at once. joinPromises completes when every
// input has completed; the first failure (in input order) wins and the later
// ones are only logged at debug. A kj exception on an input (a broken
// promise, not a failed result) breaks the joined promise instead.

#include "utils/kj/hopefully.hpp"
#include "utils/result/exception_or.hpp"

#include <kj/array.h>
#include <kj/async.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvex::kj_asio {

namespace detail {

// The text of a failed result for the debug log: what() of a standard
// exception, "unknown exception" for anything else.
template <class T>
std::string failureText(const ExceptionOr<T>& failed) {
  try {
    failed.unwrap();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}

void logCollapsed(size_t count, const std::vector<std::string>& dropped);

// The first result not in the value state, or null.
template <class E>
const E* firstFailure(kj::ArrayPtr<E> results) {
  const E* first = nullptr;
  std::vector<std::string> dropped;
  for (const auto& result : results) {
    if (result.hasValue()) continue;
    if (first == nullptr) {
      first = &result;
    } else {
      dropped.push_back(failureText(result));
    }
  }
  if (!dropped.empty()) logCollapsed(dropped.size() + 1, dropped);
  return first;
}

}  // namespace detail

ExceptionOr<void> collapseResults(kj::ArrayPtr<const ExceptionOr<void>> results);

template <class T, class = std::enable_if_t<!std::is_void_v<T>>>
ExceptionOr<kj::Array<T>> collapseResults(kj::ArrayPtr<ExceptionOr<T>> results) {
  if (const auto* failed = detail::firstFailure(results)) {
    return ExceptionOr<kj::Array<T>>(detail::heldException(*failed));
  }
  auto values = kj::heapArrayBuilder<T>(results.size());
  for (auto& result : results) values.add(std::move(result).unwrap());
  return ExceptionOr<kj::Array<T>>(values.finish());
}

kj::Promise<ExceptionOr<void>> joinPromises(kj::Array<kj::Promise<ExceptionOr<void>>> promises);

template <class T, class = std::enable_if_t<!std::is_void_v<T>>>
kj::Promise<ExceptionOr<kj::Array<T>>> joinPromises(kj::Array<kj::Promise<ExceptionOr<T>>> promises) {
  return kj::joinPromises(kj::mv(promises)).then([](kj::Array<ExceptionOr<T>>&& results) {
    return collapseResults<T>(results.asPtr());
  });
}

}  // namespace orvex::kj_asio
