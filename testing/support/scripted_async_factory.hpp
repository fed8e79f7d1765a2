#pragma once
// An AsyncClientConnectionFactory that opens scripted connections, one
// script per port (made on first use, with an end the test decides); ports
// listed in `failures` fail to open with ApiConnectionException. It counts
// the opens per port.

#include "io/protocol/session/client-async/async_client_connection_factory.hpp"
#include "support/scripted_async_connection.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <kj/async.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::testing {

class ScriptedAsyncFactory : public AsyncClientConnectionFactory {
 public:
  struct State {
    std::map<uint16_t, std::shared_ptr<AsyncScript>> scripts;
    std::map<uint16_t, int> opened;
    std::vector<uint16_t> failures;
    // Opens answer only when the test fulfils them.
    bool late = false;
    std::vector<kj::Own<kj::PromiseFulfiller<void>>> pending;
  };
  explicit ScriptedAsyncFactory(std::shared_ptr<State> state) : state_(std::move(state)) {}

  kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> create(const std::string&, uint16_t port,
                                                                    OXAPIVersion_enum,
                                                                    std::optional<WireProtocol>) override {
    using Result = kj_asio::ExceptionOr<std::unique_ptr<AsyncClientConnection>>;
    ++state_->opened[port];
    auto state = state_;
    auto make = [state, port]() -> Result {
      for (uint16_t failing : state->failures) {
        if (failing == port) {
          try {
            OX_THROW(ApiConnectionException("Cannot reach kernel"));
          } catch (...) {
            return Result(std::current_exception());
          }
        }
      }
      auto& script = state->scripts[port];
      if (!script) {
        script = std::make_shared<AsyncScript>();
        script->answers["onDisconnect"] = Answer::late;
      }
      return Result(
          std::unique_ptr<AsyncClientConnection>(std::make_unique<ScriptedAsyncConnection>(script)));
    };
    if (!state_->late) return kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>>(make());
    auto paf = kj::newPromiseAndFulfiller<void>();
    state_->pending.push_back(kj::mv(paf.fulfiller));
    return kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>>(paf.promise.then(kj::mv(make)));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvex::testing
