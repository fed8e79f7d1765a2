#pragma once
// The PLL advisor module ("pllAdvisor"): designs the gains, demodulator
// bandwidth and controller rate of a demodulator's phase-locked loop for a
// target bandwidth on request ("calculate" 1), and recomputes the loop's
// response whenever the client changes the gains, the rate, the
// demodulator bandwidth or the filter order. It reads no device node: its
// inputs and results are its own parameters.
//
// The long computations run on the module thread without the module mutex;
// the mutex is held only while values pass between the parameters and the
// working copy. A failing computation is logged and leaves the results that
// were published before; the module goes on.

#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/pll-advisor/pll_loop_model.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace orvex {

class ClientSession;

class PllAdvisor : public BasicCoreModule, public SharedMaker<PllAdvisor> {
 public:
  enum State : int64_t { kIdle = 0, kDesignRequested = 1, kResponseRequested = 2, kResultsReady = 3 };

  PllAdvisor(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
             const std::string& directory, const std::string& subDirectory);

 protected:
  double doProgress() override { return 0.0; }
  void onStart() override;
  void run() override;
  // A design asked for while the connection is lost reads as asked.
  void showRequestWhileLost(ModuleParam& param, const QueuedValue& value) override;
  // The loop is modelled, never measured: nothing is ever polled.
  bool takesPolledData() override { return false; }

 private:
  // Under the module mutex.
  void takeRequest();
  bool coefficientsChanged() const;
  void takeCoefficients();
  void publish();

  // The parameters' working copy: "targetbw", "demodbw", "center",
  // "order", "mode" and "q" write their fields whenever a client sets them.
  plladvisor::PllWorkingCopy copy_;
  // What the design and the response run on: a copy of copy_ taken with
  // the request, so that sets applied while they are pending (on the
  // steps between) do not change their inputs half-way.
  plladvisor::PllWorkingCopy work_;
  bool designing_ = false;
  // ModuleParam::clientSetCount() when work_ was taken: the publication
  // leaves alone what clients set after it.
  uint64_t requestSets_ = 0;
  // The demodulator bandwidth and order that the last response was asked
  // for: "demodbw" and "order" write their working-copy fields as soon as
  // they are set, so a change is seen against these.
  double requestedDemodBandwidth_ = 20000.0;
  int64_t requestedOrder_ = 1;
  bool designFailed_ = false;

  std::shared_ptr<ModuleParamDouble> p_;
  std::shared_ptr<ModuleParamDouble> i_;
  std::shared_ptr<ModuleParamDouble> d_;
  std::shared_ptr<ModuleParamDouble> targetBandwidth_;
  std::shared_ptr<ModuleParamDouble> demodBandwidth_;
  std::shared_ptr<ModuleParamDouble> center_;
  std::shared_ptr<ModuleParamInt> order_;
  std::shared_ptr<ModuleParamDouble> rate_;
  std::shared_ptr<ModuleParamDouble> pllBandwidth_;
  std::shared_ptr<ModuleParamDouble> phaseMargin_;
  std::shared_ptr<ModuleParamDouble> phaseMarginFrequency_;
  std::shared_ptr<ModuleParamInt> calculate_;
  std::shared_ptr<ModuleParamInt> targetFail_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> bode_;
  std::shared_ptr<ModuleParamInt> mode_;
  std::shared_ptr<ModuleParamDouble> q_;
  std::shared_ptr<ModuleParamInt> stable_;
};

}  // namespace orvex
