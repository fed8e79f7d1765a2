#pragma once
// The one implementation of AsyncCapnpConnection over a kernel's Session
// capability. Every listing and subscription carries the object's random
// client id. The events of getNodes hand their reply to the collector of the
// event loop, not to this object, so they stay readable after the
// connection is gone (though not after the loop is).

#include "io/protocol/session/capnp/client/async_capnp_connection.hpp"
#include "orvex/session/session_protocol.capnp.h"
#include "utils/exceptions/exceptions.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/garbage_collector.hpp"
#include "utils/kj/thread_local_execution_context.hpp"

#include <capnp/capability.h>
#include <kj/exception.h>
#include <kj/vector.h>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::capnp_client {

namespace detail {
// The answer to one write of a set.
struct SetOutcome {
  std::string path;
  kj_asio::ExceptionOr<void> result;
};
}  // namespace detail

class BasicAsyncCapnpConnection final : public AsyncCapnpConnection {
 public:
  // On the loop thread. The collector keeps the replies of getNodes; by
  // default that of the calling thread's loop.
  explicit BasicAsyncCapnpConnection(orvex_capnp::Session::Client&& session,
                                     kj_asio::GarbageCollector& collector = kj_asio::loopGarbageCollector());
  BasicAsyncCapnpConnection(const BasicAsyncCapnpConnection&) = delete;
  BasicAsyncCapnpConnection& operator=(const BasicAsyncCapnpConnection&) = delete;
  ~BasicAsyncCapnpConnection() noexcept override = default;

  Hopefully<std::vector<std::string>> listNodes(const std::string& pathExpression, uint32_t flags) override;
  Hopefully<JsonString> listNodesJson(const std::string& pathExpression, uint32_t flags) override;
  Hopefully<GetValuesResponse> get(const std::string& path) override;
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const std::string& pathExpression,
                                                                  uint32_t flags) override;
  Hopefully<GetValuesResponse> getNodesRaw(const std::string& pathExpression, uint32_t flags) override;

  Hopefully<void> set(const std::string& path, const std::string& value, SetValueMode mode) override;
  Hopefully<void> set(const std::string& path, int64_t value, SetValueMode mode) override;
  Hopefully<void> set(const std::string& path, double value, SetValueMode mode) override;
  Hopefully<void> set(const std::string& path, std::complex<double> value, SetValueMode mode) override;
  Hopefully<void> set(const std::string& path, const std::vector<uint8_t>& value, SetValueMode mode) override;
  Hopefully<void> set(const std::string& path, const void* data, OXVectorElementType_enum elementType,
                      std::size_t count, SetValueMode mode) override;
  Hopefully<bool> hasTransactionSupport() override;
  Hopefully<void> beginTransaction() override;
  Hopefully<void> endTransaction() override;
  Hopefully<SubscriptionLifetime> subscribe(const std::string& path, AnnotatedValueSink& sink) override;
  Hopefully<void> unsubscribe(const std::vector<std::string>& paths) override;
  kj::Promise<void> sync() override;
  Hopefully<void> disconnectDevice() override;

  // A listing request with bits 1 and 2 added to the flags.
  capnp::RemotePromise<orvex_capnp::Session::ListNodesResults> sendListNodes(
      const std::string& pathExpression, uint32_t flags);

  const boost::uuids::uuid& clientUuid() const noexcept { return clientUuid_; }

 private:
  using Outcomes = kj::Vector<kj::Promise<detail::SetOutcome>>;

  template <class Value>
  Hopefully<void> setValue(const std::string& path, SetValueMode mode, Value value);
  template <class Value>
  void sendSetValue(const std::string& listedPath, SetValueMode mode, const Value& value);
  // ownWrites: how many of the parked writes, counted from the end, are the
  // caller's own; its result is the first failure among them.
  Hopefully<void> setResults(SetValueMode mode, std::size_t ownWrites);
  Hopefully<void> pathNotFound(const std::string& path, SetValueMode mode);
  Hopefully<void> flushPendingSets();

  const boost::uuids::uuid clientUuid_;
  kj_asio::DestructorCatcher<orvex_capnp::Session::Client> session_;
  kj_asio::GarbageCollector& collector_;
  // Writes whose answers nobody has examined yet; dropped unexamined with
  // the object, before the session capability.
  Outcomes pendingSets_;
  Outcomes transactionSets_;
};

// The continuation that turns a reply into its value; exceptions of the
// OXException family are kept in the result, others fail the promise.
template <class T, class Results, class Convert>
auto parseResponse(Convert convert) {
  return [convert](capnp::Response<Results>&& response) -> kj_asio::ExceptionOr<T> {
    try {
      return kj_asio::ExceptionOr<T>(convert(response));
    } catch (const OXException&) {
      return utils::ts::captureException<T>();
    }
  };
}

// A failed request as ApiConnectionException carrying the failure's description.
template <class T>
auto returnError() {
  return [](kj::Exception&& failure) -> kj_asio::ExceptionOr<T> {
    try {
      OX_THROW(ApiConnectionException(std::string(failure.getDescription().cStr())));
    } catch (...) {
      return utils::ts::captureException<T>();
    }
  };
}

// One lazy event per element of the reply's results, all sharing the reply,
// which goes into the collector's custody. No value is read here.
std::vector<std::unique_ptr<LazyNodeEvent>> toLazyNodeEvents(GetValuesResponse&& response,
                                                             kj_asio::GarbageCollector& collector);

inline auto lazilyConvertResponse(kj_asio::GarbageCollector& collector) {
  return [&collector](GetValuesResponse&& response) { return toLazyNodeEvents(kj::mv(response), collector); };
}

}  // namespace orvex::capnp_client
