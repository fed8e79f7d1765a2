#include "io/protocol/session/capnp/client/basic_async_capnp_connection.hpp"

#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/session/capnp/client/server_value_conversion.hpp"

#include <boost/uuid/random_generator.hpp>

#include <cstring>

namespace orvex::capnp_client {

namespace {

// Listings always ask for leaves (bit 1) and their full paths (bit 2) when
// the values of the listed nodes are to follow.
constexpr uint32_t kValueListingFlags = 0x6;

kj::StringPtr upToNul(const std::string& text) {
  return kj::StringPtr(text.c_str(), std::strlen(text.c_str()));
}

template <class Params>
void fillListing(Params& params, const std::string& pathExpression, uint32_t flags,
                 const boost::uuids::uuid& id) {
  params.setPathExpression(upToNul(pathExpression));
  params.setFlags(flags);
  capnp_session::toCapnp(id, params.initClientId(static_cast<unsigned>(id.size())));
}

boost::uuids::uuid randomUuid() { return boost::uuids::random_generator()(); }

}  // namespace

BasicAsyncCapnpConnection::BasicAsyncCapnpConnection(orvex_capnp::Session::Client&& session,
                                                     kj_asio::GarbageCollector& collector)
    : clientUuid_(randomUuid()), session_(kj::mv(session)), collector_(collector) {}

kj_asio::Hopefully<std::vector<std::string>> BasicAsyncCapnpConnection::listNodes(
    const std::string& pathExpression, uint32_t flags) {
  using Results = orvex_capnp::Session::ListNodesResults;
  auto request = session_->listNodesRequest();
  fillListing(request, pathExpression, flags, clientUuid_);
  return request.send()
      .then(parseResponse<std::vector<std::string>, Results>(
          [](const Results::Reader& r) { return readListNodes(r); }))
      .catch_(returnError<std::vector<std::string>>());
}

kj_asio::Hopefully<JsonString> BasicAsyncCapnpConnection::listNodesJson(const std::string& pathExpression,
                                                                        uint32_t flags) {
  using Results = orvex_capnp::Session::ListNodesJsonResults;
  auto request = session_->listNodesJsonRequest();
  fillListing(request, pathExpression, flags, clientUuid_);
  return request.send()
      .then(parseResponse<JsonString, Results>([](const Results::Reader& r) { return readListNodesJson(r); }))
      .catch_(returnError<JsonString>());
}

kj_asio::Hopefully<GetValuesResponse> BasicAsyncCapnpConnection::get(const std::string& path) {
  auto request = session_->getValuesRequest();
  request.initPaths(1).set(0, upToNul(path));
  return request.send()
      .then([](GetValuesResponse&& response) {
        return kj_asio::ExceptionOr<GetValuesResponse>(kj::mv(response));
      })
      .catch_(returnError<GetValuesResponse>());
}

capnp::RemotePromise<orvex_capnp::Session::ListNodesResults> BasicAsyncCapnpConnection::sendListNodes(
    const std::string& pathExpression, uint32_t flags) {
  auto request = session_->listNodesRequest();
  fillListing(request, pathExpression, flags | kValueListingFlags, clientUuid_);
  return request.send();
}

kj_asio::Hopefully<GetValuesResponse> BasicAsyncCapnpConnection::getNodesRaw(
    const std::string& pathExpression, uint32_t flags) {
  // The continuation holds its own reference to the capability, not to this object.
  return sendListNodes(pathExpression, flags)
      .then([session = *session_](capnp::Response<orvex_capnp::Session::ListNodesResults>&& listing) mutable {
        auto request = session.getValuesRequest();
        // A listing without paths asks for nothing; the reply says so.
        if (listing.hasPaths()) {
          request.setPaths(listing.getPaths());
        } else {
          request.initPaths(0);
        }
        return kj::Promise<GetValuesResponse>(request.send());
      })
      .then([](GetValuesResponse&& response) {
        return kj_asio::ExceptionOr<GetValuesResponse>(kj::mv(response));
      })
      .catch_(returnError<GetValuesResponse>());
}

kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> BasicAsyncCapnpConnection::getNodes(
    const std::string& pathExpression, uint32_t flags) {
  return BasicAsyncCapnpConnection::getNodesRaw(pathExpression, flags)
      .ifOk(lazilyConvertResponse(collector_));
}

kj_asio::Hopefully<SubscriptionLifetime> BasicAsyncCapnpConnection::subscribe(const std::string& path,
                                                                              AnnotatedValueSink& sink) {
  using Results = orvex_capnp::Session::SubscribeResults;
  auto ended = kj::newPromiseAndFulfiller<void>();
  auto request = session_->subscribeRequest();
  auto subscription = request.initSubscription();
  subscription.setPath(upToNul(path));
  capnp_session::toCapnp(clientUuid_, subscription.initClientId(static_cast<unsigned>(clientUuid_.size())));
  subscription.setHandle(kj::heap<SubscriptionServer>(path, sink, kj::mv(ended.promise)));
  // A failed or dropped request drops the lifetime with it, which stops the server.
  return request.send()
      .then([lifetime = SubscriptionLifetime(kj::mv(ended.fulfiller))](
                capnp::Response<Results>&& response) mutable -> kj_asio::ExceptionOr<SubscriptionLifetime> {
        try {
          checkOutcome<Results::Reader>(response);
          return kj_asio::ExceptionOr<SubscriptionLifetime>(std::move(lifetime));
        } catch (const OXException&) {
          return utils::ts::captureException<SubscriptionLifetime>();
        }
      })
      .catch_(returnError<SubscriptionLifetime>());
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::unsubscribe(const std::vector<std::string>& paths) {
  auto request = session_->unsubscribeRequest();
  capnp_session::toCapnp(clientUuid_, request.initClientId(static_cast<unsigned>(clientUuid_.size())));
  auto list = request.initPaths(static_cast<unsigned>(paths.size()));
  for (unsigned i = 0; i < paths.size(); ++i) list.set(i, upToNul(paths[i]));
  return request.send().then([](auto&&) { return kj_asio::ExceptionOr<void>(); }).catch_(returnError<void>());
}

std::vector<std::unique_ptr<LazyNodeEvent>> toLazyNodeEvents(GetValuesResponse&& response,
                                                             kj_asio::GarbageCollector& collector) {
  if (!response.hasResults()) throwEmptyResponse();
  auto custody = std::make_shared<kj_asio::CrossThreadUniquePtr<GetValuesResponse>>(
      collector.takeIntoCustody(std::make_unique<GetValuesResponse>(kj::mv(response))));
  const auto results = withContent((*custody)->getResults());
  const uint32_t count = results.size();
  std::vector<std::unique_ptr<LazyNodeEvent>> events;
  events.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    events.push_back(std::make_unique<CapnProtoLazyNodeEvent>(custody, i, results[i]));
  }
  return events;
}

}  // namespace orvex::capnp_client
