#pragma once
// What the acquisition module takes from each subscribed signal string
// (/dev8047/demods/0/sample.r.fft.real.avg): the value read from every sample
// of the node and the operations applied to it. The framework keeps one
// record per accepted signal in its subscription records.

#include "modules/common/subscribed_node.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvex::daq {

// Which part of a complex spectrum a signal asks for.
enum ComplexSelector : uint32_t {
  complexSelectorNone = 0,
  complexSelectorReal = 1,
  complexSelectorImag = 2,
  complexSelectorAbs = 3,
  complexSelectorPhase = 4,
  // The demodulator filter's response instead of the data.
  complexSelectorFilter = 5,
};

class DataAcquisitionModuleSigInfo final : public ModuleSigInfo {
 public:
  DataAcquisitionModuleSigInfo() = default;
  // A record that asks for nothing but the node: the module's own
  // subscriptions.
  explicit DataAcquisitionModuleSigInfo(std::string signalName) : signal(std::move(signalName)) {}

  // The value index, and the imaginary part's for a complex pair, each once.
  void contribute(SubscribedNode& node) override;

  std::string signal;
  bool fft = false;
  bool average = false;
  bool power = false;
  bool stdDev = false;
  uint64_t signalIndex = 0;
  uint64_t imagIndex = 0;
  uint32_t kind = 0;             // SignalKind
  uint32_t complexSelector = 0;  // ComplexSelector
};

// The record of a subscribed signal, or null when the signal is not
// accepted; every refusal is logged (at error severity, leftover operations
// at warning severity). Never throws for a signal text.
std::shared_ptr<DataAcquisitionModuleSigInfo> parseSignalInfo(const PathSignalPair& pair);

// The demodulator number of a demodulator sample path (".../demods/N/sample"
// at the end, any case); nullopt for any other path. A number beyond 64 bits
// throws boost::bad_lexical_cast.
std::optional<uint64_t> demodIndexFromPath(const std::string& path);

// The module's record behind a subscription entry; null for a record of
// another class. An empty pointer throws OXException: a subscription the
// module accepted always carries one.
DataAcquisitionModuleSigInfo* signalInfoOf(const std::shared_ptr<ModuleSigInfo>& info);

}  // namespace orvex::daq
