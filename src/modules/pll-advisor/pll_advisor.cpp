#include "modules/pll-advisor/pll_advisor.hpp"

#include "logging/logging.hpp"
#include "modules/common/module_param_table.hpp"
#include "modules/pll-advisor/pll_frequency_response.hpp"
#include "modules/pll-advisor/pll_gain_design.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

namespace orvex {

namespace {

using logging::Severity;
using plladvisor::kBaseRate;

constexpr double kChangeTolerance = 1e-15;
constexpr double kMaxDemodBandwidth = 1e6;

// A NaN equals NaN here: a parameter left at NaN is no new change on every
// step, but a change to or from NaN is one.
bool differs(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) != std::isnan(b);
  if (a == b) return false;
  return std::fabs(a - b) > kChangeTolerance;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The exponent n of the rate 14062500 / 2^n nearest to `rate` on a log
// scale, within 0 to 7; a rate of 0, below 0 or NaN gives 0.
int64_t rateExponentOf(double rate) {
  double n = std::floor(std::log(1.8e9 / rate * 0.0078125) / std::log(2.0) + 0.5);
  if (!std::isfinite(n)) n = 0.0;
  if (n < 0.0) n = 0.0;
  if (n > 7.0) n = 7.0;
  return static_cast<int64_t>(n);
}

}  // namespace

PllAdvisor::PllAdvisor(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                       const std::string& directory, const std::string& subDirectory)
    : BasicCoreModule("pllAdvisor", std::move(handler), session, directory, subDirectory) {
  // The loop's settings are bound to the working copy, so that a change of
  // any of them alone is seen by the next computation; the results are
  // read-only and written by the module.
  const ModuleParamLimits<double> any = kAnyDoubleOrInfinity;
  makeModuleParams(
      paramFactory(),
      {
          doubleParam("p", 1.0, any).into(p_),
          doubleParam("i", 0.0, any).into(i_),
          doubleParam("d", 0.0, any).into(d_),
          doubleParam("targetbw", 10000.0, any).bind(copy_.targetBandwidth).into(targetBandwidth_),
          doubleParam("demodbw", 20000.0, any).bind(copy_.demodBandwidth).into(demodBandwidth_),
          doubleParam("center", 1.0e7, any).bind(copy_.centerFrequency).into(center_),
          intParam("order", 1, kAnyInt).bind(copy_.filterOrder).into(order_),
          doubleParam("rate", 0.0, any).into(rate_),
          doubleParam("pllbw", 0.0, any).readOnly().into(pllBandwidth_),
          doubleParam("pm", 0.0, any).readOnly().into(phaseMargin_),
          doubleParam("pmfreq", 0.0, any).readOnly().into(phaseMarginFrequency_),
          intParam("calculate", 0, kAnyInt).into(calculate_),
          intParam("targetfail", 0, kAnyInt).readOnly().into(targetFail_),
          advisorWaveParam("bode").into(bode_),
          intParam("mode", 0, kAnyInt).bind(copy_.mode).into(mode_),
          doubleParam("q", 1000.0, any).bind(copy_.q).into(q_),
          intParam("stable", 0, kAnyInt).readOnly().into(stable_),
      });
}

void PllAdvisor::onStart() { setPriority(1); }

void PllAdvisor::showRequestWhileLost(ModuleParam& param, const QueuedValue& value) {
  // "calculate" reads 1 until the execute that connects again has made the
  // design; a 0 would say it was made.
  const auto* number = std::get_if<int64_t>(&value);
  if (&param == calculate_.get() && number && *number == 1) calculate_->setInt(1);
}

void PllAdvisor::run() {
  processCommands();
  if (finished_) {
    sleepMs(10);
    sleepMs(5);
    return;
  }

  // The design and the response touch only the working copy: no lock.
  try {
    switch (copy_.state) {
      case kIdle:
        sleepMs(100);
        break;
      case kDesignRequested:
        designLoopFilter(work_);
        copy_.state = kResponseRequested;
        break;
      case kResponseRequested:
        computeFrequencyResponse(work_);
        copy_.state = kResultsReady;
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    // One bad request must not end the module: the results published
    // before stay, and the module waits for the next request.
    OX_LOG(Severity::error) << "PLL Advisor: calculation failed: " << e.what();
    designFailed_ = copy_.state == kDesignRequested;
    designing_ = false;
    copy_.state = kIdle;
  }

  {
    std::lock_guard<std::mutex> lock(moduleMutex_);
    if (designFailed_) {
      // Ends the request instead of repeating it on every step.
      designFailed_ = false;
      calculate_->setInt(0);
    } else if (copy_.state == kIdle) {
      takeRequest();
    } else if (copy_.state == kResultsReady) {
      publish();
    }
  }
  sleepMs(5);
}

void PllAdvisor::takeRequest() {
  const int64_t calculate = calculate_->value();
  if (calculate == 1) {
    copy_.targetBandwidth = targetBandwidth_->value();
    copy_.filterOrder = order_->value();
    copy_.mode = mode_->value();
    copy_.q = q_->value();
    copy_.demodBandwidth = demodBandwidth_->value();
    copy_.state = kDesignRequested;
    work_ = copy_;
    requestSets_ = ModuleParam::clientSetCount();
    designing_ = true;
    return;
  }
  // Any other value suspends the change test until "calculate" is 0 again.
  if (calculate != 0 || !coefficientsChanged()) return;
  takeCoefficients();
  OX_LOG(Severity::debug) << "Detected PLL coefficient change. Will calculate frequency response.";
  copy_.state = kResponseRequested;
  work_ = copy_;
  requestSets_ = ModuleParam::clientSetCount();
}

bool PllAdvisor::coefficientsChanged() const {
  return differs(p_->value() * 180.0, -copy_.kp) ||
         differs(i_->value() * 180.0 * (1.0 / kBaseRate), -copy_.ki) ||
         differs(d_->value() * 180.0 * kBaseRate, -copy_.kd) || differs(copy_.rate, rate_->value()) ||
         differs(requestedDemodBandwidth_, demodBandwidth_->value()) || requestedOrder_ != order_->value();
}

void PllAdvisor::takeCoefficients() {
  copy_.kp = plladvisor::kpFromP(p_->value());
  copy_.ki = plladvisor::kiFromI(i_->value());
  copy_.kd = plladvisor::kdFromD(d_->value());
  copy_.rateExponent = rateExponentOf(rate_->value());
  copy_.rate = kBaseRate / std::ldexp(1.0, static_cast<int>(copy_.rateExponent));
  rate_->setDouble(copy_.rate);
  copy_.demodBandwidth = demodBandwidth_->value();
  if (copy_.demodBandwidth > kMaxDemodBandwidth) {
    OX_LOG(Severity::warning) << "Demodulator bandwidth larger than 1MHz is not supported for PLL.";
    copy_.demodBandwidth = kMaxDemodBandwidth;
  }
  requestedDemodBandwidth_ = demodBandwidth_->value();
  copy_.filterOrder = order_->value();
  if (copy_.filterOrder < 0 || copy_.filterOrder > 8) {
    // The model has no filter of that order; it is published as 1.
    OX_LOG(Severity::warning) << "Illegal demodulator order " << copy_.filterOrder << ".";
    copy_.filterOrder = 1;
  }
  requestedOrder_ = order_->value();
  copy_.mode = mode_->value();
  copy_.q = q_->value();
}

void PllAdvisor::publish() {
  // The computation ran on the copy taken with its request while clients'
  // sets went on: a parameter a client set since then keeps the client's
  // value, and its field of copy_ (which its binding wrote) with it. The
  // change test then sees the difference and computes the response anew.
  const auto clientSetSince = [this](const ModuleParam& param) {
    return param.setByClientSince(requestSets_);
  };
  copy_.kp = work_.kp;
  copy_.ki = work_.ki;
  copy_.kd = work_.kd;
  copy_.rate = work_.rate;
  copy_.rateExponent = work_.rateExponent;
  copy_.pllBandwidth = work_.pllBandwidth;
  copy_.phaseMargin = work_.phaseMargin;
  copy_.phaseMarginFrequency = work_.phaseMarginFrequency;
  copy_.stable = work_.stable;
  copy_.bodeGrid = work_.bodeGrid;
  copy_.bodeReal = work_.bodeReal;
  copy_.bodeImag = work_.bodeImag;
  // A design changes the demodulator bandwidth and corrects the order; the
  // bindings write the fields of copy_.
  if (!clientSetSince(*demodBandwidth_)) demodBandwidth_->setDouble(work_.demodBandwidth);
  if (!clientSetSince(*order_)) order_->setInt(work_.filterOrder);
  if (!clientSetSince(*p_)) p_->setDouble(plladvisor::pFromKp(work_.kp));
  if (!clientSetSince(*i_)) i_->setDouble(plladvisor::iFromKi(work_.ki));
  if (!clientSetSince(*d_)) d_->setDouble(plladvisor::dFromKd(work_.kd));
  if (!clientSetSince(*rate_)) rate_->setDouble(work_.rate);
  pllBandwidth_->setDouble(work_.pllBandwidth);
  phaseMargin_->setDouble(work_.phaseMargin);
  phaseMarginFrequency_->setDouble(work_.phaseMarginFrequency);
  stable_->setInt(work_.stable ? 1 : 0);
  // A design asked for while a plain response was computed is still to
  // come: its request stays.
  if (designing_ || calculate_->value() != 1) calculate_->setInt(0);
  designing_ = false;
  targetFail_->setInt(work_.targetBandwidth > work_.pllBandwidth ? 1 : 0);
  bode_->set(CoreAdvisorWave(0, 0, work_.bodeGrid, work_.bodeReal, work_.bodeImag));
  // What the response was computed for: a client's newer value differs.
  requestedDemodBandwidth_ = work_.demodBandwidth;
  requestedOrder_ = work_.filterOrder;
  copy_.state = kIdle;
}

}  // namespace orvex
