/*
 * Runs a kj accept loop on a thread of its own and gives each accepted stream to the serve
 * function. The constructor blocks until run() has set, under the mutex, either the port or a
 * start failure. The destructor fulfils a cross-thread promise that ends the loop's wait, then
 * joins the thread.
 */
#include "support/loopback_listener.hpp"

#include <stdexcept>
#include <utility>

namespace orvex::testing {

namespace {

class IgnoreErrors final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&&) override {}
};

}  // namespace

LoopbackListener::LoopbackListener(const std::string& peer, Serve serve) : serve_(std::move(serve)) {
  thread_ = std::thread([this]() { run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  started_.wait(lock, [this]() { return ready_; });
  if (!startFailure_.empty()) {
    lock.unlock();
    thread_.join();
    throw std::runtime_error("The " + peer + " did not start: " + startFailure_);
  }
}

LoopbackListener::~LoopbackListener() {
  stop_->fulfill();
  thread_.join();
}

void LoopbackListener::run() {
  const auto failed = [this](std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once the start is announced the constructor no longer waits for an outcome, so a later
    // failure only ends the thread.
    if (ready_) return;
    startFailure_ = std::move(what);
    ready_ = true;
    started_.notify_all();
  };
  try {
    auto io = kj::setupAsyncIo();
    auto listener = io.provider->getNetwork().parseAddress("127.0.0.1", 0).wait(io.waitScope)->listen();
    auto stop = kj::newPromiseAndCrossThreadFulfiller<void>();
    kj::Function<kj::Promise<void>()> acceptLoop;
    IgnoreErrors errors;
    // Goes first: the connections end before the loop and the listener.
    kj::TaskSet tasks(errors);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      port_ = static_cast<uint16_t>(listener->getPort());
      stop_ = kj::mv(stop.fulfiller);
      ready_ = true;
    }
    started_.notify_all();

    acceptLoop = [&]() -> kj::Promise<void> {
      return listener->accept().then([&](kj::Own<kj::AsyncIoStream>&& stream) {
        // Each connection is a task of its own, so the next accept does not wait for it to end.
        tasks.add(serve_(kj::mv(stream)));
        return acceptLoop();
      });
    };
    tasks.add(acceptLoop());
    stop.promise.wait(io.waitScope);
  } catch (const std::exception& e) {
    failed(e.what());
  } catch (kj::Exception& e) {
    failed(e.getDescription().cStr());
  }
}

}  // namespace orvex::testing
