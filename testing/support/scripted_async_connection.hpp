/*
 * Operations that return a Hopefully pass their name and ready value through answer to answerWith,
 * which looks the name up in the shared AsyncScript and builds the matching promise. The test
 * keeps the same script, so it can change answers between calls, fulfil late promises and read
 * what was recorded, even after the connection is gone. Clones share the script too, so their
 * calls land in the same lists.
 */
#pragma once
// An AsyncClientConnection whose every operation answers as its script
// says: a ready value, an error carried in the result, a promise that never
// settles, or a broken promise. It records calls, and the operations whose
// pending promise was dropped, by name.

#include "io/protocol/session/common/async_client_connection.hpp"

#include <kj/async.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing {

// late: settles with the ready value once the test fulfils `pending` on the loop.
// thrown: a continuation on the loop rethrows the error as the library
// rethrows a held failure, so kj breaks the promise with it.
enum class Answer { ready, error, never, broken, late, thrown };

// The keys of answers and errors are the operation names as the connection passes them to answer,
// such as "getIntegerData".
struct AsyncScript {
  std::map<std::string, Answer> answers;  // ready when absent
  // An operation scripted as error or thrown needs an entry here, since the lookup uses at(),
  // which throws std::out_of_range for a missing key.
  std::map<std::string, std::exception_ptr> errors;
  std::vector<std::string> calls;
  // Turning this off silences the calls made through answer; disconnect is still recorded.
  bool recordCalls = true;
  // Filled for Answer::never only; dropping a late promise leaves no entry here.
  std::vector<std::string> cancelled;
  std::vector<std::chrono::milliseconds> pollTimeouts;
  // One fulfiller for each late call, in call order across all operations and connections on this
  // script. Destroying one unfulfilled breaks its promise, so keep it here while the operation
  // should stay open.
  std::vector<kj::Own<kj::PromiseFulfiller<void>>> pending;
  // Connections alive now, for tests that must free one the adapter gave up on.
  std::vector<AsyncClientConnection*> alive;
  int destroyed = 0;
  // The thread of the latest destruction, to check where a connection was freed.
  std::thread::id destroyedOn;
  int clones = 0;
  // What isKt2Server and listNodes answer when ready.
  bool kt2 = true;
  std::vector<std::string> listed{"/dev1/a", "/dev1/b"};
};

class ScriptedAsyncConnection : public AsyncClientConnection {
 public:
  // Registers a non-owning pointer that the destructor takes out again, so alive holds no dangling
  // entries.
  explicit ScriptedAsyncConnection(std::shared_ptr<AsyncScript> script) : script_(std::move(script)) {
    script_->alive.push_back(this);
  }
  ~ScriptedAsyncConnection() override {
    auto& alive = script_->alive;
    alive.erase(std::remove(alive.begin(), alive.end(), this), alive.end());
    ++script_->destroyed;
    script_->destroyedOn = std::this_thread::get_id();
  }

  // Counted in clones but not listed in calls, and no answer can be scripted for it.
  std::unique_ptr<AsyncClientConnection> clone() override {
    ++script_->clones;
    return std::make_unique<ScriptedAsyncConnection>(script_);
  }
  Hopefully<void> connect(const std::string&, uint16_t, OXAPIVersion_enum) override {
    return answer("connect");
  }
  Hopefully<void> onDisconnect() override { return answer("onDisconnect"); }
  bool isConnected() const override { return true; }
  Hopefully<int64_t> getIntegerData(const NodePath&) override {
    return answer<int64_t>("getIntegerData", 42);
  }
  // Returns nothing, so it bypasses answer: it is recorded whatever recordCalls says and cannot be
  // made to fail.
  void disconnect() override { script_->calls.push_back("disconnect"); }
  Hopefully<bool> isKt2Server() const override { return answer<bool>("isKt2Server", script_->kt2); }
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback>) override {
    return answer("setCancelCallback");
  }
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback>) override {
    return answer("setProgressCallback");
  }
  OXAPIVersion_enum connectionApiLevel() const override { return 6; }
  Hopefully<void> updateDevices() override { return answer("updateDevices"); }
  Hopefully<void> disconnectDevice(const DeviceSerial&) override { return answer("disconnectDevice"); }
  Hopefully<std::vector<SyncTimestamp>> sync() override {
    return answer<std::vector<SyncTimestamp>>("sync", {SyncTimestamp{DeviceSerial("dev1"), 7}});
  }
  Hopefully<void> echoDevice(const DeviceSerial&) override { return answer("echoDevice"); }
  Hopefully<void> connectDevice(const DeviceSerial&, const DeviceInterface&, const std::string&) override {
    return answer("connectDevice");
  }
  Hopefully<std::vector<std::string>> listNodes(const NodePaths&, uint32_t) override {
    return answer<std::vector<std::string>>("listNodes", script_->listed);
  }
  Hopefully<JsonString> listNodesJson(const NodePaths&, uint32_t) override {
    return answer<JsonString>("listNodesJson", "{}");
  }
  Hopefully<bool> asyncGetValueAsPollData(const NodePath&, uint32_t) override {
    return answer<bool>("asyncGetValueAsPollData", true);
  }
  bool hasNewGetSupport() const override { return true; }
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths&, uint32_t) override {
    return answer<std::vector<std::unique_ptr<LazyNodeEvent>>>("getNodes", {});
  }
  Hopefully<void> getSample(const NodePath&, void*, std::size_t, uint16_t) override {
    return answer("getSample");
  }
  Hopefully<double> getDoubleData(const NodePath&) override { return answer<double>("getDoubleData", 1.5); }
  Hopefully<std::complex<double>> getComplexData(const NodePath&) override {
    return answer<std::complex<double>>("getComplexData", {1.0, -2.0});
  }
  Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath&) override {
    return answer<std::vector<uint8_t>>("getBinaryData", {1, 2, 3});
  }
  // The ready answer of the three numeric setters echoes the value passed in; nothing is stored,
  // so getDoubleData still gives 1.5 afterwards.
  Hopefully<std::optional<double>> setDoubleData(const NodePath&, double value, SetValueMode) override {
    return answer<std::optional<double>>("setDoubleData", value);
  }
  Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath&,
                                                                const std::complex<double>& value,
                                                                SetValueMode) override {
    return answer<std::optional<std::complex<double>>>("setComplexData", value);
  }
  Hopefully<std::optional<int64_t>> setIntegerData(const NodePath&, int64_t value, SetValueMode) override {
    return answer<std::optional<int64_t>>("setIntegerData", value);
  }
  Hopefully<void> setBinaryData(const NodePath&, const std::vector<uint8_t>&, SetValueMode) override {
    return answer("setBinaryData");
  }
  Hopefully<void> setStringData(const NodePath&, const std::string&, SetValueMode) override {
    return answer("setStringData");
  }
  Hopefully<bool> hasTransactionSupport() const override {
    return answer<bool>("hasTransactionSupport", true);
  }
  Hopefully<void> beginTransaction() override { return answer("beginTransaction"); }
  Hopefully<void> endTransaction() override { return answer("endTransaction"); }
  // The time-out and the event's type are written during the call, before the answer is chosen.
  // The event is therefore touched even when the poll is scripted to fail or never settle, and a
  // late poll has its event set before the test fulfils it.
  Hopefully<void> poll(OXEvent& event, std::chrono::milliseconds timeout) override {
    script_->pollTimeouts.push_back(timeout);
    event.valueType = 1;
    return answer("poll");
  }
  Hopefully<void> setVector(const NodePath&, const void*, OXVectorElementType_enum, std::size_t,
                            SetValueMode) override {
    return answer("setVector");
  }
  Hopefully<void> subscribe(const NodePath&) override { return answer("subscribe"); }
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath&) override {
    return answer<std::vector<std::string>>("unsubscribe", {"/dev1/a"});
  }
  Hopefully<bool> asyncSubscribe(const NodePath&, bool, uint32_t) override {
    return answer<bool>("asyncSubscribe", true);
  }
  Hopefully<void> getValueAsPollData(const NodePath&) override { return answer("getValueAsPollData"); }
  bool isServerRevisionAvailable() const override { return false; }
  bool pollsDirectly() const override { return true; }

 private:
  // The value is kept in a closure and moved out when the result is made, which lets move-only
  // types such as the getNodes vector through. The closure is good for one call. Being const is no
  // obstacle to recording, since the constness covers the pointer and not the script behind it.
  template <class T>
  Hopefully<T> answer(const char* name, T value) const {
    return answerWith<T>(
        name, [value = std::move(value)]() mutable { return utils::ts::ExceptionOr<T>(std::move(value)); });
  }
  Hopefully<void> answer(const char* name) const {
    return answerWith<void>(name, []() { return utils::ts::ExceptionOr<void>(); });
  }
  // make is called for ready at once and for late when the promise is fulfilled; the other answers
  // never call it.
  template <class T, class Make>
  Hopefully<T> answerWith(const char* name, Make make) const {
    if (script_->recordCalls) script_->calls.push_back(name);
    auto it = script_->answers.find(name);
    // The answer is read at call time, so changing the script later does not affect promises
    // already handed out.
    const Answer how = it == script_->answers.end() ? Answer::ready : it->second;
    switch (how) {
      case Answer::ready:
        return Hopefully<T>(make());
      // The promise itself succeeds and carries the error as its result, unlike broken and thrown,
      // where the promise fails.
      case Answer::error:
        return Hopefully<T>(utils::ts::ExceptionOr<T>(script_->errors.at(name)));
      case Answer::broken:
        return Hopefully<T>(
            kj::Promise<utils::ts::ExceptionOr<T>>(KJ_EXCEPTION(DISCONNECTED, "peer disconnected")));
      // evalLater defers the throw to a turn of the event loop, so the caller gets a promise first
      // and the failure shows only once the loop runs. The error is copied into held, so the
      // continuation does not depend on the script's map.
      case Answer::thrown: {
        std::exception_ptr held = script_->errors.at(name);
        return Hopefully<T>(
            kj::evalLater([held]() -> utils::ts::ExceptionOr<T> { utils::ts::detail::rethrowHeld(held); }));
      }
      // The fulfiller goes to the test and the value is made in the continuation: after fulfil()
      // the loop must still turn before the caller sees the result.
      case Answer::late: {
        auto paf = kj::newPromiseAndFulfiller<void>();
        script_->pending.push_back(kj::mv(paf.fulfiller));
        return Hopefully<T>(paf.promise.then(kj::mv(make)));
      }
      case Answer::never:
        break;
    }
    // The closure holds its own reference to the script, because the promise may be dropped after
    // the connection has been destroyed.
    auto script = script_;
    std::string label = name;
    kj::Promise<utils::ts::ExceptionOr<T>> never = kj::NEVER_DONE;
    // The attached deferral runs when the promise is destroyed. As NEVER_DONE does not settle,
    // that happens only when the holder drops it, which is what cancelled records.
    return Hopefully<T>(never.attach(kj::defer([script, label]() { script->cancelled.push_back(label); })));
  }

  std::shared_ptr<AsyncScript> script_;
};

}  // namespace orvex::testing
