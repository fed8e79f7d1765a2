#pragma once
// A listening socket on 127.0.0.1 (port chosen by the system) served by a kj
// event loop on a thread of its own, for peers that speak RPC protocols. The
// peer hands every accepted stream to its serve function, on the loop
// thread; the promise it returns is kept until it completes or the listener
// stops, whichever comes first. Failures of served connections are dropped.

#include <kj/async-io.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvex::testing {

class LoopbackListener {
 public:
  using Serve = std::function<kj::Promise<void>(kj::Own<kj::AsyncIoStream> stream)>;

  // Returns once the socket listens; throws std::runtime_error, naming
  // `peer`, when it cannot.
  LoopbackListener(const std::string& peer, Serve serve);
  // Ends every served connection, then the loop.
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }

 private:
  void run();

  Serve serve_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable started_;
  bool ready_ = false;
  std::string startFailure_;
  // Made on the loop thread; fulfilled from the destructor's thread.
  kj::Own<kj::CrossThreadPromiseFulfiller<void>> stop_;
  std::thread thread_;
};

}  // namespace orvex::testing
