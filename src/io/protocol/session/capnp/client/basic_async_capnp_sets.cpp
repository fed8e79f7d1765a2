// The write half of the session client: sets, the parking of their answers,
// transactions, sync and disconnectDevice.

#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/session/capnp/client/basic_async_capnp_connection.hpp"
#include "io/protocol/session/capnp/client/server_value_conversion.hpp"
#include "logging/logging.hpp"
#include "utils/barrier/exception_barrier.hpp"
#include "utils/kj/kj_exceptions.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <algorithm>
#include <string>

namespace orvex::capnp_client {

namespace {

using kj_asio::ExceptionOr;
using logging::Severity;
using detail::SetOutcome;

// The existence check lists leaves; the listing adds bits 1 and 2.
constexpr uint32_t kExistenceFlags = 8;
// Every write asks the kernel for the same treatment; what it means is the kernel's business.
constexpr uint16_t kSetOption = 1;

struct TypedVector {
  const void* data;
  OXVectorElementType_enum elementType;
  std::size_t count;
};

template <class Value>
void fillSetValue(orvex_capnp::Value::Builder target, const Value& value) {
  capnp_session::fillValue(target, value);
}

void fillSetValue(orvex_capnp::Value::Builder target, const TypedVector& value) {
  capnp_session::fillValue(target, value.data, value.elementType, value.count);
}

bool isKnown(SetValueMode mode) {
  const auto raw = static_cast<int32_t>(mode);
  return raw >= static_cast<int32_t>(SetValueMode::Plain) &&
         raw <= static_cast<int32_t>(SetValueMode::Transactional);
}

bool waitsForAnswers(SetValueMode mode) { return mode == SetValueMode::Plain || mode == SetValueMode::Sync; }

kj::Promise<ExceptionOr<void>> rejectUnknownMode() {
  try {
    OX_THROW(OXException("Unknown SetValueMode"));
  } catch (...) {
    return kj_asio::toKjException(std::current_exception());
  }
}

// The binary-message road refuses the same call with the same error, before
// it sends anything; an element type without a size has no bytes to send.
kj_asio::Hopefully<void> refuseElementType(OXVectorElementType_enum elementType) {
  try {
    OX_THROW(ApiLengthException("Unknown vector element type " + std::to_string(elementType) + "."));
  } catch (...) {
    return utils::ts::captureException<void>();
  }
}

auto asSetOutcome(std::string path) {
  return [path = kj::mv(path)](ExceptionOr<void>&& result) mutable {
    return SetOutcome{kj::mv(path), kj::mv(result)};
  };
}

// Logs every failure; the result is the first failure among the last
// ownWrites outcomes, which are the caller's own writes.
auto examineSetCommandsOutcome(std::size_t ownWrites) {
  return [ownWrites](kj::Array<SetOutcome>&& outcomes) -> ExceptionOr<void> {
    const std::size_t ownStart = outcomes.size() - std::min(ownWrites, outcomes.size());
    std::optional<ExceptionOr<void>> first;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (!outcomes[i].result.hasException()) continue;
      OX_LOG(Severity::error) << "Setting of path '" << outcomes[i].path << "' failed";
      if (i >= ownStart && !first) first = outcomes[i].result;
    }
    return first ? *first : ExceptionOr<void>();
  };
}

ExceptionOr<void> examineTransactionOutcome(kj::Array<SetOutcome>&& outcomes) {
  std::vector<const SetOutcome*> failed;
  for (const auto& outcome : outcomes) {
    if (outcome.result.hasException()) failed.push_back(&outcome);
  }
  if (failed.empty()) return {};
  if (failed.size() == 1) return failed.front()->result;
  std::string message = "Transaction failed for several paths: ";
  std::string notFound;
  for (const auto* outcome : failed) {
    try {
      outcome->result.unwrap();
    } catch (const ApiNotFoundException&) {
      if (!notFound.empty()) notFound += ", ";
      notFound += outcome->path;
    } catch (const OXException& e) {
      message += "\n" + describeCurrentException(e);
    }
  }
  try {
    if (!notFound.empty()) OX_THROW(ApiNotFoundException(notFound));
    OX_LOG(Severity::error) << message;
    OX_THROW(ApiServerException(static_cast<OXResult_enum>(0x8000), message));
  } catch (...) {
    return utils::ts::captureException<void>();
  }
}

kj::Promise<kj::Array<SetOutcome>> drain(kj::Vector<kj::Promise<SetOutcome>>& list) {
  auto drained = list.releaseAsArray();
  return kj::joinPromises(kj::mv(drained));
}

}  // namespace

template <class Value>
kj_asio::Hopefully<void> BasicAsyncCapnpConnection::setValue(const std::string& path, SetValueMode mode,
                                                             Value value) {
  // Refused before anything is sent, so that a refused set writes nothing.
  if (!isKnown(mode)) return rejectUnknownMode();
  return sendListNodes(path, kExistenceFlags)
      .then([this, path, mode,
             value = kj::mv(value)](capnp::Response<orvex_capnp::Session::ListNodesResults>&& listing)
                -> kj::Promise<ExceptionOr<void>> {
        const std::size_t count = listing.hasPaths() ? listing.getPaths().size() : 0;
        if (count == 0) return pathNotFound(path, mode).takePromise();
        for (auto listed : listing.getPaths()) sendSetValue(std::string(textOf(listed)), mode, value);
        return setResults(mode, count).takePromise();
      });
}

template <class Value>
void BasicAsyncCapnpConnection::sendSetValue(const std::string& listedPath, SetValueMode mode,
                                             const Value& value) {
  using Results = orvex_capnp::Session::SetValueResults;
  auto request = session_->setValueRequest();
  request.setPath(listedPath);
  request.setSetOption(kSetOption);
  fillSetValue(request.initValue(), value);
  auto outcome = request.send()
                     .then([](capnp::Response<Results>&& response) -> ExceptionOr<void> {
                       try {
                         checkOutcome<Results::Reader>(response);
                         return {};
                       } catch (const OXException&) {
                         return utils::ts::captureException<void>();
                       }
                     })
                     .catch_(returnError<void>())
                     .then(asSetOutcome(listedPath));
  (mode == SetValueMode::Transactional ? transactionSets_ : pendingSets_).add(kj::mv(outcome));
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::setResults(SetValueMode mode, std::size_t ownWrites) {
  if (!waitsForAnswers(mode)) return ExceptionOr<void>();
  return drain(pendingSets_).then(examineSetCommandsOutcome(ownWrites));
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::pathNotFound(const std::string& path, SetValueMode mode) {
  OX_LOG(Severity::error) << "Path '" << path << "' not found.";
  ExceptionOr<void> missing = [&path] {
    try {
      OX_THROW(ApiNotFoundException(path));
    } catch (...) {
      return utils::ts::captureException<void>();
    }
  }();
  if (waitsForAnswers(mode)) return missing;
  if (mode == SetValueMode::Transactional) {
    transactionSets_.add(kj::Promise<SetOutcome>(SetOutcome{path, kj::mv(missing)}));
  }
  return ExceptionOr<void>();
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::flushPendingSets() {
  const std::size_t all = pendingSets_.size();
  return drain(pendingSets_).then(examineSetCommandsOutcome(all));
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, const std::string& value,
                                                        SetValueMode mode) {
  return setValue(path, mode, value);
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, int64_t value,
                                                        SetValueMode mode) {
  return setValue(path, mode, value);
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, double value,
                                                        SetValueMode mode) {
  return setValue(path, mode, value);
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, std::complex<double> value,
                                                        SetValueMode mode) {
  return setValue(path, mode, value);
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path,
                                                        const std::vector<uint8_t>& value,
                                                        SetValueMode mode) {
  return setValue(path, mode, value);
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::set(const std::string& path, const void* data,
                                                        OXVectorElementType_enum elementType,
                                                        std::size_t count, SetValueMode mode) {
  if (elementSize(elementType) == 0) return refuseElementType(elementType);
  return setValue(path, mode, TypedVector{data, elementType, count});
}

kj_asio::Hopefully<bool> BasicAsyncCapnpConnection::hasTransactionSupport() {
  return ExceptionOr<bool>(true);
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::beginTransaction() {
  if (!transactionSets_.empty()) OX_LOG(Severity::error) << "Previous transaction wasn't finalized!";
  return ExceptionOr<void>();
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::endTransaction() {
  return drain(transactionSets_).then([](kj::Array<SetOutcome>&& outcomes) {
    return examineTransactionOutcome(kj::mv(outcomes));
  });
}

kj::Promise<void> BasicAsyncCapnpConnection::sync() {
  auto both = kj::heapArrayBuilder<kj::Promise<void>>(2);
  both.add(flushPendingSets().takePromise().ignoreResult());
  both.add(endTransaction().takePromise().ignoreResult());
  return kj::joinPromises(both.finish());
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::disconnectDevice() {
  return session_->disconnectDeviceRequest()
      .send()
      .then([](auto&&) { return ExceptionOr<void>(); })
      .catch_([](kj::Exception&& failure) {
        return ExceptionOr<void>(std::make_exception_ptr(kj::mv(failure)));
      });
}

}  // namespace orvex::capnp_client
