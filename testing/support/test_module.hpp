#pragma once
// A small module on BasicCoreModule for the framework's tests: a pass every
// millisecond, one parameter of each kind, and hooks that tests can steer
// (a pass that blocks, a pass that rests until a command, a reset that sets
// parameters).

#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param_vector.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "threading/exception_handler.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/mem/shared_maker.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing {

class TestModule : public BasicCoreModule, public SharedMaker<TestModule> {
 public:
  // How the module saves: not at all, through the file writers, or through
  // a writer of the test.
  enum class Saving { none, files, writer };

  TestModule(ClientSession& session, std::shared_ptr<threading::ExceptionHandler> handler,
             const std::string& directory = "/tmp/testmodule", std::size_t extraParams = 0,
             Saving saving = Saving::none, detail::SaveBackground::Writer writer = {})
      : BasicCoreModule("testModule", std::move(handler), session, directory, "") {
    auto factory = paramFactory();
    gain = factory.make<ModuleParamDouble>(
        "gain", 1.0, std::make_unique<ModuleValueRef<double>>(&gainMember), [this] { ++gainChanges; },
        ModuleParamLimits<double>{0.0, 100.0}, kModuleParamDefault);
    count = factory.make<ModuleParamInt>(
        "grid/count", 10, std::make_unique<ModuleValueIntRef<int>>(&countMember), nullptr,
        ModuleParamLimits<long long>{INT64_MIN, INT64_MAX}, kModuleParamDefault);
    label = factory.make<ModuleParamString>("save/label", "none",
                                            std::make_unique<ModuleValueRef<std::string>>(&labelMember),
                                            nullptr, kModuleParamDefault);
    status = factory.make<ModuleParamInt>("status", 0, std::make_unique<ModuleValueRefVoid<long long>>(),
                                          nullptr, ModuleParamLimits<long long>{INT64_MIN, INT64_MAX},
                                          kModuleParamReadOnly);
    wave = factory.make<ModuleParamCoreAdvisorWave>("wave", kModuleParamDefault);
    taps = makeModuleParamVector(factory, "taps", {1.0, 2.0},
                                 std::make_unique<ModuleValueRefVoid<std::vector<double>>>(), nullptr,
                                 kModuleParamDefault);
    bytes = factory.make<ModuleParamVector<std::uint8_t>>(
        "bytes", std::vector<std::uint8_t>{},
        std::make_unique<ModuleValueRefVoid<std::vector<std::uint8_t>>>(), nullptr, kModuleParamDefault);
    words = factory.make<ModuleParamVector<std::uint16_t>>(
        "words", std::vector<std::uint16_t>{},
        std::make_unique<ModuleValueRefVoid<std::vector<std::uint16_t>>>(), nullptr, kModuleParamDefault);
    for (std::size_t i = 0; i < extraParams; ++i) {
      factory.make<ModuleParamDouble>("extra/p" + std::to_string(i), double(i),
                                      std::make_unique<ModuleValueRefVoid<double>>(), nullptr,
                                      ModuleParamLimits<double>{-1e9, 1e9}, kModuleParamDefault);
    }
    if (saving == Saving::files) makeModuleSave("testModule", "testModule");
    if (saving == Saving::writer) makeModuleSave("testModule", "testModule", std::move(writer));
  }

  bool interrupted() const { return interruptRequested_; }
  // Waits until the module thread has taken every queued set, without
  // collecting their failures (a timed wait would lose to a busy machine).
  void waitForQueuedSets() { flushSetQueue(); }
  using BasicCoreModule::params;

  std::shared_ptr<ModuleParamDouble> gain;
  std::shared_ptr<ModuleParamInt> count;
  std::shared_ptr<ModuleParamString> label;
  std::shared_ptr<ModuleParamInt> status;
  std::shared_ptr<ModuleParamCoreAdvisorWave> wave;
  std::shared_ptr<ModuleParamVector<double>> taps;
  std::shared_ptr<ModuleParamVector<std::uint8_t>> bytes;
  std::shared_ptr<ModuleParamVector<std::uint16_t>> words;
  double gainMember = 1.0;
  int countMember = 10;
  std::string labelMember = "none";
  std::atomic<int> gainChanges{0};
  std::atomic<int> resets{0};
  std::atomic<int> finishes{0};
  std::atomic<int> blockMs{0};
  // When above 0, every pass ends in restUntilCommand for this long.
  std::atomic<int> restMs{0};
  // The pass after the next sleep fails.
  std::atomic<bool> failNext{false};
  std::function<void()> onReset;
  std::vector<std::string> subscribed;
  bool frameworkSubscriptions = false;
  using BasicCoreModule::subscriptions_;
  using BasicCoreModule::moduleSave;
  // The module's results, saved on "save/save"; set before start.
  CoreNodeTree results;
  LazyDeviceType resultsDeviceType{DeviceType()};

 protected:
  double doProgress() override { return 0; }
  // Without the framework's subscriptions every path goes to the module
  // thread, where subscribeImpl only records it.
  void doSubscribe(const std::string& path) override {
    if (frameworkSubscriptions) return BasicCoreModule::doSubscribe(path);
    postSubscribe(path);
  }
  void doUnsubscribe(const std::string& path) override {
    if (frameworkSubscriptions) return BasicCoreModule::doUnsubscribe(path);
    postUnsubscribe(path);
  }
  void subscribeImpl(const std::string& path, bool internal) override {
    if (frameworkSubscriptions) return BasicCoreModule::subscribeImpl(path, internal);
    if (path == "/fail") throw std::runtime_error("subscription refused");
    subscribed.push_back(path);
  }
  void unsubscribeImpl(const std::string& path, bool internal) override {
    if (frameworkSubscriptions) BasicCoreModule::unsubscribeImpl(path, internal);
  }
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> onSubscribe(const PathSignalPair& pair,
                                                              bool internal) override {
    if (pair.path.find("/demods/1/") != std::string::npos) return {false, nullptr};
    return BasicCoreModule::onSubscribe(pair, internal);
  }
  void resetState() override {
    ++resets;
    if (onReset) onReset();
  }
  void onFinish() override { ++finishes; }
  void onStart() override {
    if (moduleSave()) moduleSave()->attachSaveThread(*this);
  }
  void run() override {
    processCommands();
    if (moduleSave()) moduleSave()->saveIfRequested(results, resultsDeviceType);
    const int block = blockMs.exchange(0);
    if (block <= 0 && restMs > 0) {
      restUntilCommand(std::chrono::milliseconds(restMs.load()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(block > 0 ? block : 1));
    }
    if (failNext) throw OXException("pass failed");
  }
};

}  // namespace orvex::testing
