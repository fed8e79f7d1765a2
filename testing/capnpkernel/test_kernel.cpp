#include "capnpkernel/test_kernel.hpp"

#include <capnp/message.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <kj/debug.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace orvex::testing {

namespace {

using simserver::SimValue;
using orvex_capnp::Session;

constexpr std::size_t kHeaderLength = 256;
constexpr uint64_t kSessionId = Session::_capnpPrivate::typeId;

enum Method : uint16_t {
  kListNodes = 0,
  kGetValues = 1,
  kSetValue = 2,
  kSubscribe = 3,
  kDisconnectDevice = 4,
  kListNodesJson = 5,
  kUnsubscribe = 6,
};

kj::Array<kj::byte> headerBytes() {
  auto bytes = kj::heapArray<kj::byte>(kHeaderLength);
  std::memset(bytes.begin(), ' ', bytes.size());
  const char text[] = "{\"kind\": \"vxk\", \"protocol\": \"capnp\"}\n";
  std::memcpy(bytes.begin(), text, sizeof(text) - 1);
  return bytes;
}

constexpr const char* kSyncPath = "raw/stats/sync";

std::vector<std::string> splitExpression(const std::string& expression) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(expression);
  while (std::getline(in, part, ',')) parts.push_back(part);
  if (parts.empty()) parts.emplace_back();
  return parts;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void fillValue(orvex_capnp::Value::Builder target, const SimValue& node) {
  switch (node.kind) {
    case SimValue::Kind::Double:
      target.setDouble(node.d);
      return;
    case SimValue::Kind::Integer:
      target.setInt64(node.i);
      return;
    case SimValue::Kind::Bytes: {
      auto text = target.initString(static_cast<unsigned>(node.bytes.size()));
      if (!node.bytes.empty()) std::memcpy(text.begin(), node.bytes.data(), node.bytes.size());
      return;
    }
    case SimValue::Kind::Complex: {
      auto complex = target.initComplex();
      complex.setReal(node.d);
      complex.setImag(node.imag);
      return;
    }
    case SimValue::Kind::Vector: {
      auto vector = target.initVectorData();
      vector.setValueType(TestKernel::kVectorValueType);
      vector.setElementType(node.elementType);
      vector.setData(kj::arrayPtr(node.bytes.data(), node.bytes.size()));
      return;
    }
    case SimValue::Kind::Stream:
      target.setDouble(0);
      return;
  }
}

void fillAnnotated(orvex_capnp::AnnotatedValue::Builder target, const std::string& path,
                   const SimValue& node) {
  auto metadata = target.initMetadata();
  metadata.setTimestamp(node.timestamp);
  metadata.setPath(path);
  fillValue(target.initValue(), node);
}

void fillError(orvex_capnp::Error::Builder error, const std::string& message) {
  error.setCode(TestKernel::kErrorCode);
  error.setMessage(message);
}

// The first two bytes of a struct's data section: its union tag here.
void setTag(capnp::AnyStruct::Builder target, uint16_t byteOffset, uint16_t tag) {
  auto data = target.getDataSection();
  KJ_REQUIRE(data.size() >= byteOffset + 2u);
  std::memcpy(data.begin() + byteOffset, &tag, sizeof tag);
}

class IgnoreErrors final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&&) override {}
};

}  // namespace

// One served connection. Its session object asks it to close when a call
// is to end with the connection.
class TestKernel::Connection {
 public:
  Connection(TestKernel& kernel, kj::Own<kj::AsyncIoStream> stream);
  kj::Promise<void> served() { return network_.onDisconnect().exclusiveJoin(kj::mv(closed_)); }
  void close() { close_->fulfill(); }

 private:
  kj::Own<kj::AsyncIoStream> stream_;
  capnp::TwoPartyVatNetwork network_;
  kj::Own<kj::PromiseFulfiller<void>> close_;
  kj::Promise<void> closed_;
  capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpc_;
};

class TestKernel::SessionServer final : public capnp::Capability::Server {
 public:
  SessionServer(TestKernel& kernel, Connection& connection)
      : kernel_(kernel), connection_(connection), tasks_(errors_) {}
  ~SessionServer() noexcept(false) {
    std::lock_guard<std::mutex> lock(kernel_.mutex_);
    kernel_.subscriptions_ -= handles_.size();
  }

  DispatchCallResult dispatchCall(uint64_t interfaceId, uint16_t methodId,
                                  capnp::CallContext<capnp::AnyPointer, capnp::AnyPointer> context) override {
    if (interfaceId != kSessionId) {
      return internalUnimplemented("orvex/session/session_protocol.capnp:Session", interfaceId);
    }
    if (methodId > kUnsubscribe) {
      return internalUnimplemented("orvex/session/session_protocol.capnp:Session", interfaceId, methodId);
    }
    KernelFault fault;
    RawReply raw;
    AnswerObserver observer;
    {
      std::lock_guard<std::mutex> lock(kernel_.mutex_);
      kernel_.calls_.push_back(record(methodId, context.getParams()));
      fault = kernel_.fault_;
      raw = kernel_.raw_;
      observer = kernel_.observer_;
    }
    if (fault == KernelFault::noAnswer) return {kj::NEVER_DONE, false};
    if (fault == KernelFault::closeMidCall) {
      connection_.close();
      return {kj::NEVER_DONE, false};
    }
    if (raw) {
      raw(methodId, context.getParams(), context.getResults());
      return {kj::READY_NOW, false};
    }
    answer(methodId, context.getParams(), context.getResults(), fault);
    if (observer) observer(methodId, context.getResults().asReader());
    return {kj::READY_NOW, false};
  }

 private:
  static KernelCall record(uint16_t method, capnp::AnyPointer::Reader params) {
    KernelCall call;
    call.method = method;
    const auto bytesOf = [](capnp::Data::Reader data) {
      return std::vector<uint8_t>(data.begin(), data.end());
    };
    switch (method) {
      case kListNodes: {
        auto p = params.getAs<Session::ListNodesParams>();
        call.path = p.getPathExpression();
        call.flags = p.getFlags();
        call.clientId = bytesOf(p.getClientId());
        break;
      }
      case kListNodesJson: {
        auto p = params.getAs<Session::ListNodesJsonParams>();
        call.path = p.getPathExpression();
        call.flags = p.getFlags();
        call.clientId = bytesOf(p.getClientId());
        break;
      }
      case kGetValues:
        for (auto path : params.getAs<Session::GetValuesParams>().getPaths()) call.paths.emplace_back(path);
        break;
      case kSetValue: {
        auto p = params.getAs<Session::SetValueParams>();
        call.path = p.getPath();
        call.setOption = p.getSetOption();
        break;
      }
      case kSubscribe: {
        auto s = params.getAs<Session::SubscribeParams>().getSubscription();
        call.path = s.getPath();
        call.clientId = bytesOf(s.getClientId());
        break;
      }
      case kUnsubscribe: {
        auto p = params.getAs<Session::UnsubscribeParams>();
        call.clientId = bytesOf(p.getClientId());
        for (auto path : p.getPaths()) call.paths.emplace_back(path);
        break;
      }
      default:
        break;
    }
    return call;
  }

  std::vector<std::string> listed(const std::string& expression) const {
    std::vector<std::string> out;
    for (const auto& part : splitExpression(expression)) {
      for (auto& path : kernel_.tree_.list(part)) out.push_back(std::move(path));
    }
    return out;
  }

  void answer(uint16_t method, capnp::AnyPointer::Reader params, capnp::AnyPointer::Builder results,
              KernelFault fault) {
    switch (method) {
      case kListNodes: {
        auto r = results.initAs<Session::ListNodesResults>();
        if (fault == KernelFault::nullResults) return;
        const auto paths = fault == KernelFault::emptyLists
                               ? std::vector<std::string>{}
                               : listed(params.getAs<Session::ListNodesParams>().getPathExpression());
        auto list = r.initPaths(static_cast<unsigned>(paths.size()));
        for (unsigned i = 0; i < paths.size(); ++i) list.set(i, paths[i]);
        return;
      }
      case kListNodesJson: {
        auto r = results.initAs<Session::ListNodesJsonResults>();
        if (fault == KernelFault::nullResults) return;
        std::string json = "{";
        if (fault != KernelFault::emptyLists) {
          for (const auto& path : listed(params.getAs<Session::ListNodesJsonParams>().getPathExpression())) {
            if (json.size() > 1) json += ",";
            json += "\"" + upper(path) + "\":{\"Node\":\"" + upper(path) + "\"}";
          }
        }
        r.setJson(json + "}");
        return;
      }
      case kGetValues:
        answerGetValues(params.getAs<Session::GetValuesParams>().getPaths(), results, fault);
        return;
      case kSetValue:
        answerSet(params.getAs<Session::SetValueParams>(), results, fault);
        return;
      case kSubscribe:
        answerSubscribe(params.getAs<Session::SubscribeParams>().getSubscription(), results, fault);
        return;
      case kUnsubscribe: {
        auto p = params.getAs<Session::UnsubscribeParams>();
        for (auto path : p.getPaths()) dropSubscription(path);
        results.initAsAnyStruct(0, 0);
        return;
      }
      default:
        results.initAsAnyStruct(0, 0);
        return;
    }
  }

  void answerGetValues(capnp::List<capnp::Text>::Reader paths, capnp::AnyPointer::Builder results,
                       KernelFault fault) {
    auto r = results.initAs<Session::GetValuesResults>();
    if (fault == KernelFault::nullResults) return;
    if (fault == KernelFault::emptyLists) {
      r.initResults(0);
      return;
    }
    if (fault == KernelFault::shortDataSections) {
      // Results, metadata and values without data: ok, time stamp 0, int64 0.
      capnp::AnyStruct::Builder root(kj::cp(r));
      auto list = root.getPointerSection()[0].initAsListOfAnyStruct(0, 1, paths.size());
      for (unsigned i = 0; i < paths.size(); ++i) {
        auto annotated = list[i].getPointerSection()[0].initAsAnyStruct(0, 2);
        auto metadata = annotated.getPointerSection()[0].initAsAnyStruct(0, 1);
        metadata.getPointerSection()[0].setAs<capnp::Text>(paths[i]);
        annotated.getPointerSection()[1].initAsAnyStruct(0, 1);
      }
      return;
    }
    auto list = r.initResults(paths.size());
    for (unsigned i = 0; i < paths.size(); ++i) {
      std::string path = paths[i];
      // Like a kernel, the synchronisation node is answered under the device it serves.
      if (path == kSyncPath && !kernel_.tree_.devices().empty()) {
        path = "/" + kernel_.tree_.devices().front() + "/" + kSyncPath;
        if (!kernel_.tree_.get(path)) kernel_.tree_.setInteger(path, 0);
        kernel_.tree_.assignNumber(path, 0, 1, true);
      }
      const auto node = kernel_.tree_.get(path);
      if (fault == KernelFault::errorResults || !node) {
        fillError(list[i].initError(), "no node " + path);
      } else {
        fillAnnotated(list[i].initOk(), path, *node);
        if (fault == KernelFault::unknownValueTag) {
          setTag(capnp::AnyStruct::Builder(list[i].getOk().getValue()), 8, 7);
        }
      }
      if (fault == KernelFault::unknownResultTag) setTag(capnp::AnyStruct::Builder(list[i]), 0, 7);
    }
  }

  void answerSet(Session::SetValueParams::Reader p, capnp::AnyPointer::Builder results, KernelFault fault) {
    auto r = results.initAs<Session::SetValueResults>();
    if (fault == KernelFault::nullResults) return;
    auto outcome = r.initResult();
    if (fault == KernelFault::unknownResultTag) {
      setTag(capnp::AnyStruct::Builder(kj::cp(outcome)), 0, 7);
      return;
    }
    const std::string path = p.getPath();
    std::optional<SimValue> stored;
    if (fault != KernelFault::errorResults) {
      const auto value = p.getValue();
      switch (value.which()) {
        case orvex_capnp::Value::INT64:
          stored = kernel_.tree_.assignNumber(path, 0, value.getInt64(), true);
          break;
        case orvex_capnp::Value::DOUBLE:
          stored = kernel_.tree_.assignNumber(path, value.getDouble(), 0, false);
          break;
        case orvex_capnp::Value::COMPLEX:
          stored =
              kernel_.tree_.assignComplex(path, value.getComplex().getReal(), value.getComplex().getImag());
          break;
        case orvex_capnp::Value::STRING: {
          const auto text = value.getString();
          stored = kernel_.tree_.assignBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
          break;
        }
        case orvex_capnp::Value::VECTOR_DATA: {
          const auto vector = value.getVectorData();
          const auto data = vector.getData();
          if (kernel_.tree_.assignVector(path, vector.getElementType(),
                                         std::vector<uint8_t>(data.begin(), data.end()))) {
            stored = kernel_.tree_.get(path);
          }
          break;
        }
      }
    }
    if (!stored) {
      fillError(outcome.initError(), "cannot set " + path);
      return;
    }
    outcome.setOk();
    publish(path, *stored);
  }

  void answerSubscribe(orvex_capnp::Subscription::Reader s, capnp::AnyPointer::Builder results,
                       KernelFault fault) {
    auto r = results.initAs<Session::SubscribeResults>();
    if (fault == KernelFault::nullResults) return;
    auto outcome = r.initResult();
    const std::string path = s.getPath();
    const auto node = kernel_.tree_.get(path);
    if (fault == KernelFault::errorResults || !node) {
      fillError(outcome.initError(), "cannot subscribe " + path);
      return;
    }
    outcome.setOk();
    handles_.push_back(Subscriber{simserver::lowerCopy(path), s.getHandle()});
    {
      std::lock_guard<std::mutex> lock(kernel_.mutex_);
      ++kernel_.subscriptions_;
    }
    publish(path, *node);
    std::size_t burst = 0, batch = 0;
    {
      std::lock_guard<std::mutex> lock(kernel_.mutex_);
      burst = kernel_.burstValues_;
      batch = kernel_.burstBatch_;
    }
    if (burst > 0) tasks_.add(sendBurst(s.getHandle(), path, *node, burst, batch));
  }

  // The node's value `left` times, time stamps counting up, in batches;
  // each batch waits for the stream's flow control.
  static kj::Promise<void> sendBurst(orvex_capnp::StreamingHandle::Client handle, std::string path,
                                     SimValue node, std::size_t left, std::size_t batch) {
    if (left == 0) return kj::READY_NOW;
    const std::size_t count = std::min(left, std::max<std::size_t>(batch, 1));
    auto request = handle.sendValuesRequest();
    auto values = request.initValues(static_cast<unsigned>(count));
    for (unsigned i = 0; i < count; ++i) {
      ++node.timestamp;
      fillAnnotated(values[i], path, node);
    }
    auto sent = request.send();
    return sent.then(
        [handle = kj::mv(handle), path = kj::mv(path), node = kj::mv(node), left, count, batch]() mutable {
          return sendBurst(kj::mv(handle), kj::mv(path), kj::mv(node), left - count, batch);
        });
  }

  void dropSubscription(const std::string& path) {
    const std::string key = simserver::lowerCopy(path);
    const auto kept = std::remove_if(handles_.begin(), handles_.end(),
                                     [&key](const Subscriber& subscriber) { return subscriber.path == key; });
    const auto erased = static_cast<std::size_t>(handles_.end() - kept);
    handles_.erase(kept, handles_.end());
    std::lock_guard<std::mutex> lock(kernel_.mutex_);
    kernel_.subscriptions_ -= erased;
  }

  void publish(const std::string& path, const SimValue& node) {
    const std::string key = simserver::lowerCopy(path);
    for (auto& subscriber : handles_) {
      if (subscriber.path != key) continue;
      auto request = subscriber.handle.sendValuesRequest();
      fillAnnotated(request.initValues(1)[0], path, node);
      tasks_.add(request.send());
    }
  }

  TestKernel& kernel_;
  Connection& connection_;
  struct Subscriber {
    std::string path;
    orvex_capnp::StreamingHandle::Client handle;
  };
  std::vector<Subscriber> handles_;
  IgnoreErrors errors_;
  kj::TaskSet tasks_;
};

TestKernel::Connection::Connection(TestKernel& kernel, kj::Own<kj::AsyncIoStream> stream)
    : stream_(kj::mv(stream)),
      network_(*stream_, capnp::rpc::twoparty::Side::SERVER),
      closed_(nullptr),
      rpc_(capnp::makeRpcServer(network_, kj::heap<SessionServer>(kernel, *this))) {
  auto paf = kj::newPromiseAndFulfiller<void>();
  close_ = kj::mv(paf.fulfiller);
  closed_ = kj::mv(paf.promise);
}

TestKernel::TestKernel(simserver::SimNodeTree tree, KernelHeader header)
    : tree_(std::move(tree)),
      header_(header),
      listener_("test kernel", [this](kj::Own<kj::AsyncIoStream> stream) { return serve(kj::mv(stream)); }) {}

TestKernel::~TestKernel() = default;

void TestKernel::setFault(KernelFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
}

void TestKernel::setBurst(std::size_t values, std::size_t batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  burstValues_ = values;
  burstBatch_ = batch;
}

void TestKernel::setRawReply(RawReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  raw_ = std::move(reply);
}

void TestKernel::setAnswerObserver(AnswerObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<KernelCall> TestKernel::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::size_t TestKernel::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

std::size_t TestKernel::subscriptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscriptions_;
}

kj::Promise<void> TestKernel::serve(kj::Own<kj::AsyncIoStream> stream) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++connections_;
  }
  auto header = headerBytes();
  auto& s = *stream;
  switch (header_) {
    case KernelHeader::shortThenClose:
      return s.write(header.begin(), 100).attach(kj::mv(header), kj::mv(stream));
    case KernelHeader::none: {
      auto connection = kj::heap<Connection>(*this, kj::mv(stream));
      auto served = connection->served();
      return served.attach(kj::mv(connection));
    }
    case KernelHeader::whole:
      break;
  }
  auto write = s.write(header.begin(), header.size()).attach(kj::mv(header));
  return write.then([this, stream = kj::mv(stream)]() mutable {
    auto connection = kj::heap<Connection>(*this, kj::mv(stream));
    auto served = connection->served();
    return served.attach(kj::mv(connection));
  });
}

}  // namespace orvex::testing
