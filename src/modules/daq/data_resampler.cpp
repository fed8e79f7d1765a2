/*
 * Turns the time-stamped records held in a node into one row of evenly spaced columns, column k
 * standing for time gridStart + k * gridStep. The visitor overload for the node's record type
 * picks how a number is read from a record, then hands over to one of two paths: a plain copy when
 * the samples already lie on the grid, or interpolation, nearest pick or averaging when they
 * don't. Both paths write into the caller's row, whose buffers must be sized before the resampler
 * is constructed. A separate probe visitor reports the time span a node holds.
 */
#include "modules/daq/data_resampler.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace orvex::daq {

using logging::Severity;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Signal numbers of the records are 32-bit; a larger selector must still be
// refused by the record instead of wrapping onto a valid signal.
uint32_t signalNumber(uint64_t selector) {
  return static_cast<uint32_t>(std::min<uint64_t>(selector, std::numeric_limits<uint32_t>::max()));
}

template <class T>
uint64_t stampOf(const T& record) {
  return OxDataTraits<T>::timestamp(record);
}

// The first record at or after `from` whose time stamp is not before t,
// compared through the signed difference so that a wrap of the device clock
// keeps the order.
template <class It>
It firstNotBefore(It from, It end, uint64_t t) {
  using T = typename std::iterator_traits<It>::value_type;
  return std::partition_point(from, end,
                              [t](const T& r) { return static_cast<int64_t>(t - stampOf(r)) > 0; });
}

// The three functors below share one call signature, so the resampling templates can read a value
// without knowing the record type.
struct NumericValue {
  template <class T>
  double operator()(const T& record, uint64_t selector) const {
    return record.signalValue(signalNumber(selector));
  }
};

struct PwaValue {
  double operator()(const CorePwaWave& record, uint64_t selector) const {
    return record.selectSignal(signalNumber(selector));
  }
};

// For records with no single number to plot: columns still receive time stamps, but their values
// are NaN.
struct NoValue {
  template <class T>
  double operator()(const T&, uint64_t) const {
    return kNaN;
  }
};

}  // namespace

// Row, selectors and lastFrequency are kept as pointers, so all three must outlive the resampler;
// a temporary selector vector would dangle.
DataResampler::DataResampler(NodeTrigMetaData& row, const std::vector<uint64_t>& selectors,
                             uint64_t gridStart, uint64_t gridStep, uint64_t cols, uint32_t mode,
                             double& lastFrequency, bool preview)
    : row_(&row),
      selectors_(&selectors),
      gridStart_(gridStart),
      gridStep_(gridStep),
      cols_(cols),
      mode_(mode),
      lastFrequency_(&lastFrequency),
      preview_(preview) {
  // The writable limits are the smallest of what was asked for and what the buffers hold. With 100
  // columns requested and signal buffers of 100 and 80 entries, only columns 0 to 79 are written.
  // They are computed once, so the row's buffers must not shrink afterwards.
  writableSignals_ = std::min(selectors.size(), row.signals().size());
  writableCols_ = std::min<uint64_t>(cols, row.timestamps().size());
  for (std::size_t j = 0; j < writableSignals_; ++j) {
    writableCols_ = std::min<uint64_t>(writableCols_, row.signals()[j].size());
  }
}

// The overload decides only the value functor; the choice between copy and resampling is made per
// node in resampleNode.
void DataResampler::visit(oxData<CoreString>& node) { resampleNode(node, NoValue()); }
void DataResampler::visit(oxData<CoreInteger>& node) { resampleNode(node, NumericValue()); }
void DataResampler::visit(oxData<CoreDemodSample>& node) {
  resampleNode(node, NumericValue());
  takeLastFrequency(node);
}
void DataResampler::visit(oxData<CoreAuxInSample>& node) { resampleNode(node, NumericValue()); }
void DataResampler::visit(oxData<CoreDioSample>& node) { resampleNode(node, NumericValue()); }
void DataResampler::visit(oxData<CoreDouble>& node) { resampleNode(node, NumericValue()); }
void DataResampler::visit(oxData<CoreComplex>& node) { resampleNode(node, NumericValue()); }
void DataResampler::visit(oxData<CorePwaWave>& node) { resampleNode(node, PwaValue()); }
void DataResampler::visit(oxData<CoreScopeWave>& node) { resampleNode(node, NoValue()); }
void DataResampler::visit(oxData<CoreTreeChange>& node) { resampleNode(node, NoValue()); }
void DataResampler::visit(oxData<CoreSweeperWave>& node) { resampleNode(node, NoValue()); }
void DataResampler::visit(oxData<CoreSpectrumWave>& node) { resampleNode(node, NoValue()); }
void DataResampler::visit(oxData<CoreAdvisorWave>& node) { resampleNode(node, NoValue()); }
void DataResampler::visit(oxData<CoreAsyncReply>& node) { resampleNode(node, NoValue()); }
void DataResampler::visit(oxData<CoreVectorData>& node) { resampleNode(node, NoValue()); }
void DataResampler::visit(oxData<CoreImpedanceSample>& node) {
  resampleNode(node, NumericValue());
  takeLastFrequency(node);
}
void DataResampler::visit(oxData<CoreCounterSample>& node) { resampleNode(node, NumericValue()); }
void DataResampler::visit(oxData<CoreTriggerSample>& node) { resampleNode(node, NumericValue()); }

namespace {

// Finds the oldest and newest stamp by looking at chunk ends only, which relies on chunks, and the
// samples inside them, being in time order.
class SpanProbe final : public CoreNodeVisitor {
 public:
  HeldSpan span;

  void visit(oxData<CoreString>& node) override { take(node); }
  void visit(oxData<CoreInteger>& node) override { take(node); }
  void visit(oxData<CoreDemodSample>& node) override { take(node); }
  void visit(oxData<CoreAuxInSample>& node) override { take(node); }
  void visit(oxData<CoreDioSample>& node) override { take(node); }
  void visit(oxData<CoreDouble>& node) override { take(node); }
  void visit(oxData<CoreComplex>& node) override { take(node); }
  void visit(oxData<CorePwaWave>& node) override { take(node); }
  void visit(oxData<CoreScopeWave>& node) override { take(node); }
  void visit(oxData<CoreTreeChange>& node) override { take(node); }
  void visit(oxData<CoreSweeperWave>& node) override { take(node); }
  void visit(oxData<CoreSpectrumWave>& node) override { take(node); }
  void visit(oxData<CoreAdvisorWave>& node) override { take(node); }
  void visit(oxData<CoreAsyncReply>& node) override { take(node); }
  void visit(oxData<CoreVectorData>& node) override { take(node); }
  void visit(oxData<CoreImpedanceSample>& node) override { take(node); }
  void visit(oxData<CoreCounterSample>& node) override { take(node); }
  void visit(oxData<CoreTriggerSample>& node) override { take(node); }

 private:
  template <class T>
  void take(const oxData<T>& node) {
    // Without time stamps there is no span to report, so span stays as it was initialised.
    if (!node.timestamped()) return;
    for (const auto& chunk : node.chunks()) {
      if (chunk->data.empty()) continue;
      // Only the first non-empty chunk sets oldest, while each later one overwrites newest.
      if (!span.any) span.oldest = stampOf(chunk->data.front());
      span.newest = stampOf(chunk->data.back());
      span.any = true;
    }
  }
};

}  // namespace

HeldSpan heldSpan(OxNode& node) {
  SpanProbe probe;
  node.accept(probe);
  return probe.span;
}

// The requested mode plays no part here: samples that lie on the grid are copied even when linear
// or nearest was asked for.
template <class T, class Value>
void DataResampler::resampleNode(const oxData<T>& node, Value value) {
  if (onGrid(node)) {
    assignExact(node, value);
  } else {
    resampleWindows(node, value);
  }
}

// The steps must match and the last stamp must be a whole number of steps from the grid start.
// With start 100 and step 10, a last stamp of 150 passes and 153 fails. The difference is signed,
// so a last stamp of 90 gives -10 and passes too; a step beyond the signed range is refused
// earlier because its cast would turn negative.
template <class T>
bool DataResampler::onGrid(const oxData<T>& node) const {
  const auto& chunks = node.chunks();
  // Without a step there is no grid to lie on.
  if (chunks.empty() || gridStep_ == 0 ||
      gridStep_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  for (const auto& chunk : chunks) {
    // One rate change in any chunk rules out the copy, since the timing of the last chunk then no
    // longer speaks for all samples.
    if (chunk->timing.rateChange) return false;
  }
  const auto& last = chunks.back()->timing;
  if (last.minDelta != gridStep_) return false;
  const auto offset = static_cast<int64_t>(last.lastTimestamp - gridStart_);
  return offset % static_cast<int64_t>(gridStep_) == 0;
}

// Copies samples straight into their columns. k is the next column to write and t its time; both
// carry over from chunk to chunk.
template <class T, class Value>
void DataResampler::assignExact(const oxData<T>& node, Value value) {
  NodeTrigMetaData& row = *row_;
  const std::vector<uint64_t>& selectors = *selectors_;
  row.clearExact(true);
  const uint64_t gridEnd = gridStart_ + gridStep_ * cols_;
  uint64_t k = 0;
  uint64_t t = gridStart_;
  uint64_t n = 0;
  for (const auto& chunk : node.chunks()) {
    const auto& data = chunk->data;
    // Searching from t rather than the grid start skips samples whose columns are already past. If
    // the previous chunk ended at 120 with step 10, t is 130 and a repeated 120 is ignored.
    const auto lo = firstNotBefore(data.begin(), data.end(), t);
    const auto hi = firstNotBefore(lo, data.end(), gridEnd);
    for (auto s = lo; s != hi; ++s) {
      const uint64_t stamp = stampOf(*s);
      if (k < cols_) {
        // Steps over columns that have no sample, leaving their contents untouched. With start 100
        // and step 10, a stamp of 120 following 100 moves k from 1 to 2.
        while (t < stamp && k < cols_) {
          ++k;
          t = gridStart_ + k * gridStep_;
        }
      }
      if (k >= writableCols_) {
        OX_LOG(Severity::error) << "Out of bound access in exact mode due to sudden step size change. "
                                << "This should never happen as the chunk should be removed in this case.";
        break;
      }
      row.timestamps()[k] = stamp;
      for (std::size_t j = 0; j < writableSignals_; ++j) row.signals()[j][k] = value(*s, selectors[j]);
      ++k;
      t = gridStart_ + k * gridStep_;
    }
    // Counts samples found in the range, not columns written, so 97 samples for 100 columns
    // trigger the warning below.
    n += static_cast<uint64_t>(hi - lo);
  }
  row.setPreview(preview_);
  row.setSampleCount(n);
  if (!preview_ && !missedQuiet_ && n != cols_) {
    OX_LOG(Severity::warning) << "Missed samples in on grid sampling. Number of samples: " << n
                              << ", cols: " << cols_;
  }
}

template <class T, class Value>
void DataResampler::resampleWindows(const oxData<T>& node, Value value) {
  NodeTrigMetaData& row = *row_;
  const std::vector<uint64_t>& selectors = *selectors_;
  // Exact mode behaves as linear when the samples turn out to be off the grid.
  const bool linear = mode_ == gridModeLinear || mode_ == gridModeExact;
  row.clearExact(false);
  const uint64_t half = gridStep_ / 2;
  // The window starts half a step early so that column 0 can average on both sides of its time;
  // the test keeps the subtraction from going below zero. Start 1000, step 100 and 5 columns give
  // a window from 950 up to 1450.
  const uint64_t windowStart = gridStart_ < half ? gridStart_ : gridStart_ - half;
  const uint64_t windowEnd = windowStart + gridStep_ * cols_;

  // i is the current column, m the number of columns filled, g the smallest sample gap accepted so
  // far, and p the latest sample consumed. All of them live across chunks, so a column can be
  // bracketed by samples from two chunks.
  uint64_t i = 0;
  uint64_t m = 0;
  bool gapKnown = false;
  uint64_t g = 0;
  const T* p = nullptr;
  std::vector<double> sums(selectors.size(), 0.0);
  uint64_t averaged = 0;

  auto addToAverage = [&](const T& s) {
    // An averaged column is stamped with its first contributing sample, not with the grid time.
    if (averaged == 0 && i < writableCols_) row.timestamps()[i] = stampOf(s);
    for (std::size_t j = 0; j < selectors.size(); ++j) sums[j] += value(s, selectors[j]);
    ++averaged;
  };
  // Fills column i from the samples around its time t; false when the
  // column falls into a gap and is lost.
  auto bracket = [&](const T& prev, const T* next, const T* rangeEnd, uint64_t t) {
    // next is dereferenced here, so callers must pass a real sample even when the range is empty.
    const uint64_t gap = stampOf(*next) - stampOf(prev);
    const uint64_t offset = t - stampOf(prev);
    // With g at 10, a gap of 20 loses the column while 19 is still bridged. The test comes before
    // g is updated, and the first gap is always accepted because nothing is known to compare it
    // with.
    if (gapKnown && gap >= 2 * g) return false;
    if (averaged > 0 && linear) {
      // Adds the right half of the averaging window without moving q, so the next column still
      // sees these samples.
      for (const T* r = next; r != rangeEnd && stampOf(*r) < t + half; ++r) addToAverage(*r);
      if (i < writableCols_) {
        for (std::size_t j = 0; j < writableSignals_; ++j) {
          row.signals()[j][i] = sums[j] / static_cast<double>(averaged);
        }
      }
    } else if (i < writableCols_) {
      row.timestamps()[i] = t;
      for (std::size_t j = 0; j < writableSignals_; ++j) {
        const double a = value(prev, selectors[j]);
        if (linear) {
          // Samples 1 at time 100 and 3 at time 110 give 2 at time 105. Equal stamps would divide
          // by zero, so the earlier value is used.
          row.signals()[j][i] = gap == 0 ? a
                                         : a + (value(*next, selectors[j]) - a) *
                                                   (static_cast<double>(offset) / static_cast<double>(gap));
        } else {
          // A tie goes to the earlier sample: with a gap of 10, an offset of 5 keeps prev and 6
          // takes next.
          row.signals()[j][i] = offset > gap / 2 ? value(*next, selectors[j]) : a;
        }
      }
    }
    ++m;
    g = gapKnown ? std::min(g, gap) : gap;
    gapKnown = true;
    return true;
  };

  for (const auto& chunk : node.chunks()) {
    if (i >= cols_) break;
    const auto& data = chunk->data;
    if (data.empty()) continue;
    const T* first = data.data();
    const T* end = first + data.size();
    const T* lo = firstNotBefore(first, end, windowStart);
    const T* hi = lo == end ? end : firstNotBefore(lo, end, windowEnd);
    // Both ends are widened by one sample so that the outer columns have a neighbour on each side
    // to interpolate with.
    if (lo != first && lo != end) --lo;
    if (hi != first && hi != end) ++hi;
    int64_t losses = 0;
    const T* q = lo;
    while (i < cols_) {
      const uint64_t t = gridStart_ + i * gridStep_;
      std::fill(sums.begin(), sums.end(), 0.0);
      averaged = 0;
      bool runningOut = q == hi;
      if (!runningOut && stampOf(*q) > t) {
        if (p == nullptr || stampOf(*p) > t) {
          // No sample precedes this column, so it is skipped without being written or counted as a
          // loss.
          ++i;
          continue;
        }
      } else if (!runningOut) {
        // Consumes samples up to t, leaving p at or before t and q just after it. The first three
        // samples taken for a column never enter the average, so sparse data is interpolated
        // instead. With step 100, samples every 10 and t at 200, samples 150 to 200 are added here
        // and 210 to 240 in bracket.
        for (uint64_t examined = 0;; ++examined) {
          p = q;
          if (examined >= 3 && stampOf(*q) + half >= t) addToAverage(*q);
          ++q;
          if (q == hi) {
            runningOut = true;
            break;
          }
          if (stampOf(*q) > t) break;
        }
      }
      if (!runningOut) {
        // q stays in place, so when samples are sparser than the grid, several columns interpolate
        // between the same pair.
        if (!bracket(*p, q, hi, t)) ++losses;
        ++i;
        continue;
      }
      // No sample left in this chunk's range for column i.
      if (p != nullptr && hi == first) {
        // The whole chunk lies after the range: its first sample closes the
        // gap that the previous chunk's last sample opened.
        if (stampOf(*p) <= t) {
          averaged = 0;
          if (!bracket(*p, first, hi, t)) ++losses;
        }
        ++i;
        continue;
      }
      if (p == nullptr && hi == end) p = end - 1;
      // Column i stays pending; the next chunk resumes it, with p still pointing into this chunk's
      // data.
      break;
    }
    if (losses > 0) {
      OX_LOG(Severity::debug) << "DataResampler detected sample loss " << losses << " times.";
    }
  }
  row.setPreview(preview_);
  // Here the count is of filled columns, whereas the exact path reports samples found.
  row.setSampleCount(m);
}

// If every chunk is empty, the caller's frequency keeps its previous value.
template <class T>
void DataResampler::takeLastFrequency(const oxData<T>& node) {
  for (const auto& chunk : node.chunks()) {
    if (!chunk->data.empty()) {
      *lastFrequency_ = chunk->data.back().frequency;
      return;
    }
  }
}

}  // namespace orvex::daq
