#pragma once
// The low-pass filters of the demodulators taking part in a TRQ sweep: the
// devices' own (manual), one bandwidth for the whole sweep (fixed) or one per
// grid point from the spacing of the demodulation frequencies (automatic).
// What is in force is published as the demodulator properties.

#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"

#include <cstdint>
#include <memory>
#include <set>

namespace orvex {

class ClientSession;

namespace detail {

// The bandwidth parameters as last given.
struct DemodulatorSettings {
  double bandwidth = 100;         // Hz
  int64_t order = 0;              // 0: keep the device's order
  double omegaSuppression = 60;   // dB
  double maxBandwidth = 1250000;  // Hz
  bool bandwidthOverlap = false;
};

using DemodulatorSet = std::set<DemodulatorKey>;

class DemodulatorsMastermind {
 public:
  // What a mode does on each change; true from a setting means that the
  // sweep must restart.
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual void onDemodulatorsChanged() = 0;
    virtual void onGridPoint() = 0;
    virtual bool onBandwidthChanged() = 0;
    virtual bool onOrderChanged() = 0;
    virtual bool onOmegaSuppressionChanged() = 0;
    virtual bool onBandwidthOverlapChanged() = 0;
    virtual bool onMaxBandwidthChanged() = 0;
  };

  // Starts in automatic mode and publishes an empty map.
  DemodulatorsMastermind(ClientSession& session, const ConstTrqSweeperParameters& constParameters,
                         TrqSweeperParameters& parameters);
  ~DemodulatorsMastermind();
  DemodulatorsMastermind(const DemodulatorsMastermind&) = delete;
  DemodulatorsMastermind& operator=(const DemodulatorsMastermind&) = delete;

  // 0 manual, 1 fixed (applied at once), 2 automatic; always a new mode
  // object. Another number throws "Unsupported bandwidth mode." and keeps
  // the mode in force, as does a failure while fixed mode applies.
  void setMode(uint64_t mode);

  bool setBandwidth(double bandwidth);
  bool setOrder(int64_t order);
  bool setOmegaSuppression(double decibels);
  bool setBandwidthOverlap(bool overlap);
  bool setMaxBandwidth(double bandwidth);

  void onSubscribe(const DeviceSerial& serial, DemodulatorIndex index);
  void onUnsubscribe(const DeviceSerial& serial, DemodulatorIndex index);
  void clear();

  const DemodulatorSettings& settings() const noexcept { return settings_; }
  const DemodulatorSet& demodulators() const noexcept { return demodulators_; }

 private:
  ClientSession& session_;
  const ConstTrqSweeperParameters& constParameters_;
  TrqSweeperParameters& parameters_;
  DemodulatorSettings settings_;
  DemodulatorSet demodulators_;
  std::unique_ptr<Impl> mode_;
  boost::signals2::scoped_connection gridPointConnection_;
};

}  // namespace detail
}  // namespace orvex
