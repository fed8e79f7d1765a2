#pragma once
// Places one node's recorded samples on one row of grid columns: column i
// stands for the device time gridStart + i × gridStep. Data that already lie
// on the grid (their spacing is the step and the newest sample falls on a
// grid time) are copied sample by sample; anything else is resampled at the
// grid times, by nearest neighbour, by linear interpolation or, where the
// data are much denser than the grid, by averaging the samples around each
// grid time. Columns inside gaps of the data stay empty and count as loss.

#include "modules/daq/trigger_meta_data.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include <cstdint>
#include <vector>

namespace orvex::daq {

enum GridMode : uint32_t {
  gridModeNearest = 1,
  gridModeLinear = 2,
  gridModeExact = 4,
};

// Serves one visit of one node. Everything it points to stays owned by the
// caller and must outlive the visit.
class DataResampler final : public CoreNodeVisitor {
 public:
  // `row` must hold at least `cols` time stamps and one value vector of at
  // least `cols` values per selector; columns beyond what it holds are never
  // written. `lastFrequency` receives the frequency of demodulator and
  // impedance nodes and is left alone for the others. `mode` 2 and 4
  // interpolate linearly, every other value takes the nearest sample. A
  // `gridStep` of 0 always resamples.
  DataResampler(NodeTrigMetaData& row, const std::vector<uint64_t>& selectors, uint64_t gridStart,
                uint64_t gridStep, uint64_t cols, uint32_t mode, double& lastFrequency, bool preview);

  // No warning of missed samples on the grid: for a row whose data the
  // buffers have let go, which its caller drops.
  void keepMissedSamplesQuiet() { missedQuiet_ = true; }

  void visit(oxData<CoreString>& node) override;
  void visit(oxData<CoreInteger>& node) override;
  void visit(oxData<CoreDemodSample>& node) override;
  void visit(oxData<CoreAuxInSample>& node) override;
  void visit(oxData<CoreDioSample>& node) override;
  void visit(oxData<CoreDouble>& node) override;
  void visit(oxData<CoreComplex>& node) override;
  void visit(oxData<CorePwaWave>& node) override;
  void visit(oxData<CoreScopeWave>& node) override;
  void visit(oxData<CoreTreeChange>& node) override;
  void visit(oxData<CoreSweeperWave>& node) override;
  void visit(oxData<CoreSpectrumWave>& node) override;
  void visit(oxData<CoreAdvisorWave>& node) override;
  void visit(oxData<CoreAsyncReply>& node) override;
  void visit(oxData<CoreVectorData>& node) override;
  void visit(oxData<CoreImpedanceSample>& node) override;
  void visit(oxData<CoreCounterSample>& node) override;
  void visit(oxData<CoreTriggerSample>& node) override;

 private:
  template <class T, class Value>
  void resampleNode(const oxData<T>& node, Value value);
  template <class T>
  bool onGrid(const oxData<T>& node) const;
  template <class T, class Value>
  void assignExact(const oxData<T>& node, Value value);
  template <class T, class Value>
  void resampleWindows(const oxData<T>& node, Value value);
  template <class T>
  void takeLastFrequency(const oxData<T>& node);

  NodeTrigMetaData* row_;
  const std::vector<uint64_t>* selectors_;
  uint64_t gridStart_;
  uint64_t gridStep_;
  uint64_t cols_;
  uint32_t mode_;
  double* lastFrequency_;
  bool preview_;
  bool missedQuiet_ = false;
  // The columns and value vectors the row can take.
  uint64_t writableCols_ = 0;
  std::size_t writableSignals_ = 0;
};

// The time stamps of the oldest and the newest sample that a recording
// buffer holds; `any` false for a buffer without time-stamped samples.
struct HeldSpan {
  bool any = false;
  uint64_t oldest = 0;
  uint64_t newest = 0;
};
HeldSpan heldSpan(OxNode& node);

}  // namespace orvex::daq
