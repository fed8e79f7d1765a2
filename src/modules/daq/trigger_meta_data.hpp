#pragma once
// The records that carry the data of one trigger from the recording step
// through the FFT worker to the grid assembly: the trigger, the column data
// of each node, and the set-up and result of each spectrum asked for.

#include "modules/daq/signal_kind.hpp"
#include "oxInterface/oxCore/nodedata/CoreTrigger.hpp"

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex::daq {

// One spectrum of one node: what the worker needs to compute it, and what it
// computed. Held by value; the set-up never changes after construction.
class FftMetaData {
 public:
  FftMetaData(double timeBase, uint64_t ticksPerColumn, uint64_t firstSource, uint64_t secondSource,
              SignalKind kind, uint32_t windowType, double filterTimeConstant, uint64_t filterOrder,
              double centerFrequency);

  double timeBase() const { return timeBase_; }
  uint64_t ticksPerColumn() const { return ticksPerColumn_; }
  uint64_t firstSource() const { return firstSource_; }
  uint64_t secondSource() const { return secondSource_; }
  SignalKind kind() const { return kind_; }
  bool isComplex() const { return kind_ == signalKindComplex; }
  bool isDf() const { return kind_ == signalKindPhaseDerivative; }
  uint32_t windowType() const { return windowType_; }
  double filterTimeConstant() const { return filterTimeConstant_; }
  uint64_t filterOrder() const { return filterOrder_; }
  double centerFrequency() const { return centerFrequency_; }

  uint64_t fftLength() const { return fftLength_; }
  uint64_t binCount() const { return binCount_; }
  uint64_t lengthRatio() const { return lengthRatio_; }
  double amplitudeScale() const { return amplitudeScale_; }
  double noiseBandwidth() const { return noiseBandwidth_; }
  void setFftLength(uint64_t n) { fftLength_ = n; }
  void setBinCount(uint64_t n) { binCount_ = n; }
  void setLengthRatio(uint64_t r) { lengthRatio_ = r; }
  void setAmplitudeScale(double s) { amplitudeScale_ = s; }
  void setNoiseBandwidth(double b) { noiseBandwidth_ = b; }

  std::vector<std::complex<double>>& spectrum() { return spectrum_; }
  const std::vector<std::complex<double>>& spectrum() const { return spectrum_; }

 private:
  double timeBase_;
  uint64_t ticksPerColumn_;
  uint64_t firstSource_;
  uint64_t secondSource_;
  SignalKind kind_;
  uint32_t windowType_;
  double filterTimeConstant_;
  uint64_t filterOrder_;
  double centerFrequency_;

  uint64_t fftLength_ = 0;
  uint64_t binCount_ = 0;
  uint64_t lengthRatio_ = 1;
  double amplitudeScale_ = 1.0;
  double noiseBandwidth_ = 1.0;
  std::vector<std::complex<double>> spectrum_;
};

// The column data of one node for one trigger. Columns that receive no data
// stay NaN with a zero time stamp.
class NodeTrigMetaData {
 public:
  NodeTrigMetaData(uint64_t signalCount, uint64_t columnCount);

  // Keeps an existing entry of the key as it is, results included, so that a
  // signal subscribed twice is transformed once.
  void addFft(const std::string& key, uint64_t ticksPerColumn, uint64_t firstSource, uint64_t secondSource,
              SignalKind kind, uint32_t windowType, uint64_t filterOrder, double timeBase,
              double filterTimeConstant, double centerFrequency);

  std::vector<uint64_t>& timestamps() { return timestamps_; }
  const std::vector<uint64_t>& timestamps() const { return timestamps_; }
  std::vector<std::vector<double>>& signals() { return signals_; }
  const std::vector<std::vector<double>>& signals() const { return signals_; }
  std::map<std::string, FftMetaData>& ffts() { return ffts_; }
  const std::map<std::string, FftMetaData>& ffts() const { return ffts_; }

  bool exact() const { return exact_; }
  // Once any data were placed other than by copy, the record stays inexact.
  void clearExact(bool stillExact) { exact_ = exact_ && stillExact; }
  bool preview() const { return preview_; }
  void setPreview(bool preview) { preview_ = preview; }
  uint64_t sampleCount() const { return sampleCount_; }
  void setSampleCount(uint64_t count) { sampleCount_ = count; }

 private:
  std::vector<uint64_t> timestamps_;
  std::vector<std::vector<double>> signals_;
  std::map<std::string, FftMetaData> ffts_;
  bool exact_ = true;
  bool preview_ = false;
  uint64_t sampleCount_ = 0;
};

// One trigger and the data of every node cut for it. Belongs to one thread at
// a time; the meta-data queues hand it on.
class TriggerMetaData {
 public:
  TriggerMetaData(const TriggerEvent& trigger, uint64_t ticksPerColumn, double delayColumns);

  // The node's record, made with the given sizes on first use; the sizes of
  // later calls are ignored.
  NodeTrigMetaData& node(const std::string& path, uint64_t signalCount, uint64_t columnCount);

  std::map<std::string, std::shared_ptr<NodeTrigMetaData>>& nodes() { return nodes_; }
  const std::map<std::string, std::shared_ptr<NodeTrigMetaData>>& nodes() const { return nodes_; }
  const TriggerEvent& trigger() const { return trigger_; }
  uint64_t ticksPerColumn() const { return ticksPerColumn_; }
  double delayColumns() const { return delayColumns_; }

 private:
  TriggerEvent trigger_;
  uint64_t ticksPerColumn_;
  double delayColumns_;
  std::map<std::string, std::shared_ptr<NodeTrigMetaData>> nodes_;
};

}  // namespace orvex::daq
