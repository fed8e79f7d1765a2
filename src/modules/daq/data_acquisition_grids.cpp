// The data acquisition module's result grids: the finished rows that come
// back from the FFT worker are placed into one grid per subscribed signal,
// row by row and repetition by repetition, with the chunk header that
// describes the grid.

#include "logging/logging.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/daq/daq_signal_info.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/daq/grid_cells.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxNodeFactory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/numeric.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <limits>

namespace orvex {

namespace {

using logging::Severity;

// Stands for "no value": it fills new cells, missing samples and header fields that could not be
// determined.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t systemSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The entries of a record in a fixed order, whatever the map's.
std::vector<const SubscribedSignal*> clientSignals(const SubscribedNode& record) {
  // The pointers refer to entries of the record's map and hold until an entry is erased. Signals
  // that only the module subscribes get no grid. The order matters because assembleSignal hands
  // newGrid on from one signal to the next.
  std::vector<const SubscribedSignal*> signals;
  for (const auto& [name, signal] : record.signals) {
    if (signal.state & SubscribedSignal::kClient) signals.push_back(&signal);
  }
  std::sort(signals.begin(), signals.end(),
            [](const SubscribedSignal* a, const SubscribedSignal* b) { return a->name < b->name; });
  return signals;
}

}  // namespace

// Works through the ready records until the queue is empty or the run is finished. For each record
// it settles the row, lets assembleSignal fill that row for every client signal, then advances the
// row and, at the end of a grid, calls finishGrids. `stateFlag_` links the steps: assembleSignal
// sets it when a row is complete, and left set after the last row it makes the next record open a
// new grid.
void DataAcquisitionModule::assembleGrids() {
  TriggerSettings& t = triggerSettings_;
  for (;;) {
    const daq::TriggerMetaDataPtr record = metaDataQueues_.ready()->tryPop();
    if (!record) return;
    const int64_t delayTicks = timeBaseKnown() ? truncateToInt64(t.delay / deviceTimeBase_) : 0;
    // A negative delay works through unsigned wrap-around: timestamp 1000 and -200 ticks give 800.
    const uint64_t rowTime = record->trigger().timestamp + static_cast<uint64_t>(delayTicks);
    // Under AWG control the trigger itself names the row, in the bits from 18 up: 0x140000 gives
    // row 5, which the next line folds to row 1 in a grid of 4 rows.
    if (awgControl_) currentRow_ = record->trigger().triggerBits >> 18;
    if (t.gridRows != 0 && currentRow_ >= t.gridRows) currentRow_ %= t.gridRows;
    bool newGrid = false;
    // `stateFlag_` still holds the outcome of the previous record here, so it may be cleared only
    // after this test. An endless run that overwrites goes on in the same chunk instead of opening
    // another.
    if (currentRow_ == 0 && stateFlag_) {
      rowsFilled_ = 0;
      newGrid = !(endless_ && overwrite_);
    }
    stateFlag_ = false;
    // Read before any signal of this record adds a chunk; assembleSignal gives a newly made result
    // node a matching count.
    const uint64_t history = resultNodes_.empty() ? 0 : resultNodes_.begin()->second->chunkCount();

    bool preview = false;
    bool dropped = false;
    for (auto& [path, row] : record->nodes()) {
      const auto subscribed = subscriptions_.find(path);
      if (subscribed == subscriptions_.end()) {
        dropped = true;
        break;
      }
      preview = preview || row->preview();
      for (const SubscribedSignal* entry : clientSignals(subscribed->second))
        assembleSignal(path, *entry, subscribed->second, *row, rowTime, record->ticksPerColumn(),
                       record->delayColumns(), history, newGrid);
    }
    // A node that is no longer subscribed ends the call before the row is counted or advanced;
    // records still queued wait for the next call.
    if (dropped) return;
    lastResultTimestamp_ = lastTimestamp_;

    if (!preview) ++rowsFilled_;
    bool endGrid = false;
    // With gridFlag a row takes record after record until it is complete, and only then does the
    // next one start. After the last row `stateFlag_` stays set, which marks the start of a new
    // grid for the next record.
    if (t.gridFlag) {
      if (stateFlag_) {
        ++currentRow_;
        if (currentRow_ < t.gridRows) {
          stateFlag_ = false;
        } else {
          currentRow_ = 0;
          endGrid = true;
        }
      }
    } else {
      // Without gridFlag each record that is no preview moves on a row, so repetitions come as
      // whole passes: 3 rows are filled 0, 1, 2, 0, 1, 2. A preview leaves the row for the
      // complete record.
      if (!preview) ++currentRow_;
      if (currentRow_ >= t.gridRows) {
        currentRow_ = 0;
        // The grid ends with a complete last row only when no sample
        // failed to reach an earlier row either: such a row goes again with
        // the next pass of triggers, as a last row does, in the same chunk.
        endGrid = stateFlag_ && everyRowReached();
        if (!endGrid) stateFlag_ = false;
      }
    }
    if (endGrid && finishGrids(rowTime, true)) {
      // Progress first: a client that sees the run finished reads its
      // progress next, before the step's end brings it up to date (a step
      // that took a backlog can end several rows at once).
      progress_ = computeProgress();
      finished_.exchange(true);
      return;
    }
  }
}

// A row is reached once a value of a sample is in one of its cells; the
// repetitions of the rows before the last are the passes' own (a row that a
// pass missed is one repetition behind the others, and waiting for it to
// catch up would restart the rows ahead of it for ever).
bool DataAcquisitionModule::everyRowReached() const {
  for (const auto& [name, accumulator] : gridAccumulators_) {
    const std::vector<RunningStatistics>& cells = accumulator.statistics();
    const uint64_t cols = accumulator.cols();
    // A cell beyond the statistics counts as not reached, and so does a row without columns. With
    // no accumulators at all the result is true.
    for (uint64_t row = 0; row < accumulator.rows(); ++row) {
      bool reached = false;
      for (uint64_t c = 0; c < cols && !reached; ++c) {
        const uint64_t cell = row * cols + c;
        reached = cell < cells.size() && cells[cell].count() > 0;
      }
      if (!reached) return false;
    }
  }
  return true;
}

// Places one record's row into the grid of one signal: finds or makes the result node and its
// accumulator, adds a chunk when a grid begins, fills the cells from the time data or the
// spectrum, and brings the chunk header up to date. It reads `currentRow_` but leaves advancing it
// to assembleGrids.
void DataAcquisitionModule::assembleSignal(const std::string& path, const SubscribedSignal& entry,
                                           const SubscribedNode& record, daq::NodeTrigMetaData& row,
                                           uint64_t rowTime, uint64_t ticksPerColumn, double delayColumns,
                                           uint64_t history, bool& newGrid) {
  TriggerSettings& t = triggerSettings_;
  const std::string name = entry.name.empty() ? path : path + "." + entry.name;
  auto found = resultNodes_.find(name);
  if (found == resultNodes_.end()) {
    std::shared_ptr<OxNode> node = makeEmptyNode(32, session().apiLevel());
    // As many grids as the other results, less the one this record adds.
    node->setChunkCount(history != 0 ? history - 1 : 0);
    node->setModuleNodeFlag(true);
    node->setEquisampled(true);
    node->setTimebase(deviceTimeBase_);
    found = resultNodes_.insert(name, node).first;
    // The caller's flag is changed too, so the signals that follow in this record also begin a new
    // grid.
    newGrid = true;
  }
  OxNode& node = *found->second;
  daq::DataAcquisitionModuleSigInfo* s = daq::signalInfoOf(entry.handler);
  // signalInfoOf throws for an empty handler itself; this covers a handler of another class.
  if (!s) OX_THROW(OXException("Signal info missing - check subscription."));

  uint64_t cols = t.gridCols;
  daq::FftMetaData* fft = nullptr;
  if (s->fft) {
    // When the spectrum is missing, `cols` stays at gridCols and `fft` stays null: no cell is
    // filled below, but the header is still updated.
    const auto at = row.ffts().find(s->signal);
    if (at == row.ffts().end()) {
      OX_LOG(Severity::error) << "No fft result found for frequency domain signal";
    } else {
      fft = &at->second;
      cols = fft->binCount();
    }
  }
  daq::GridAccumulator& acc = daq::gridAccumulator(gridAccumulators_, name, t.gridRows, cols, newGrid);

  bool addedChunk = false;
  if (newGrid || node.empty()) {
    // Makes room before the chunk is added: with a history length of 3 and 3 chunks the count
    // drops to 2, and growBy brings it back to 3.
    if (historyLength_ > 1 && node.chunkCount() >= historyLength_) node.setChunkCount(historyLength_ - 1);
    node.growBy(1);
    addedChunk = true;
  }
  // Throws std::bad_cast if the node does not hold doubles.
  auto& doubles = dynamic_cast<oxData<CoreDouble>&>(node);
  oxDataChunk<CoreDouble>& out = doubles.lastChunk();
  if (out.data.size() != acc.size()) out.data.resize(acc.size(), CoreDouble(0, kNaN));

  const bool force = !t.gridFlag || (currentRow_ == 0 && !node.lastChunkHeader()->isFinished());
  const daq::GridCellOutput output{s->average, s->stdDev, s->power};
  double colDelta = 0.0;
  double colOffset = 0.0;
  double bandwidth = kNaN;
  double center = 0.0;
  double nenbw = kNaN;
  uint32_t window = 0;
  bool complete = false;

  if (!s->fft) {
    const std::vector<uint64_t>& selectors = record.operations;
    // The position in the node's operations selects the values, not the index itself: with
    // operations 0, 1, 3 the signal of index 3 reads row.signals()[2].
    const auto at = std::find(selectors.begin(), selectors.end(), s->signalIndex);
    std::size_t i = 0;
    if (at == selectors.end()) {
      OX_LOG(Severity::error) << "Unknown signal index, using first registered signal.";
    } else {
      i = static_cast<std::size_t>(at - selectors.begin());
    }
    if (currentRow_ < acc.rows()) {
      const uint64_t outRow = daq::startRow(waterfall_, force, currentRow_, acc.rows(), acc.cols(),
                                            t.gridRepetitions, out, acc, row);
      const std::vector<double>* values = i < row.signals().size() ? &row.signals()[i] : nullptr;
      for (uint64_t c = 0; c < acc.cols(); ++c) {
        // A missing or too short value list yields NaN, so every column still goes through
        // addToCell.
        const double v = values && c < values->size() ? (*values)[c] : kNaN;
        // `|=` evaluates its right side each time; a short-circuiting `||` would stop filling
        // cells once one had reported completion.
        complete |= daq::addToCell(outRow, acc.cols(), t.gridDirection, c, out, acc, row, output,
                                   t.gridRepetitions, currentRow_, force, v);
      }
      // Adds up over the signals of a record: one complete signal is enough to mark the row.
      stateFlag_ = stateFlag_ || complete;
    }
    if (timeBaseKnown()) {
      // With 100 ticks per column, a time base of 1e-6 and -2 delay columns, the columns are 1e-4
      // apart and begin at -2e-4.
      colDelta = static_cast<double>(ticksPerColumn) * deviceTimeBase_;
      colOffset = static_cast<double>(ticksPerColumn) * delayColumns * deviceTimeBase_;
    }
  } else if (fft) {
    const daq::FftMetaData& f = *fft;
    const double tc = f.filterTimeConstant();
    uint64_t order = 1;
    // A NaN time constant means there is no filter to describe: the window stays 0, the bandwidth
    // NaN, and no filter response is fetched.
    if (!std::isnan(tc)) {
      window = f.windowType();
      order = f.filterOrder();
    }
    center = f.centerFrequency();
    nenbw = f.noiseBandwidth();
    if (!std::isnan(tc) && order >= 1 && order <= 8)
      bandwidth = DemodulatorFilter(order).tcToNepBandwidth(tc);
    const std::vector<std::complex<double>>& S = f.spectrum();
    const uint64_t n = S.size();
    // The inverse of the time the transform spans: 1000 points of 1000 ticks at 1e-6 last one
    // second, so bins are 1 Hz apart.
    const double binWidth =
        1.0 / (f.timeBase() * static_cast<double>(f.fftLength()) * static_cast<double>(f.ticksPerColumn()));
    // A bin takes every L-th column, so columns are a fraction 1/L of a bin apart. The minimum of
    // 1 keeps the division below defined.
    const uint64_t L = std::max<uint64_t>(1, f.lengthRatio());
    const double step = binWidth / static_cast<double>(L);
    const bool isComplex = f.isComplex();
    const uint64_t half = isComplex ? n / 2 : n;
    colDelta = step;
    // Puts zero frequency on the column where bin 0 is placed: for n = 8 and L = 1 the offset is
    // -3 steps and bin 0 goes to column 3; for L = 2 it is -7 steps and column 7.
    colOffset = isComplex ? (1.0 - static_cast<double>((n * L) / 2)) * step : 0.0;
    if (fftAbsolute_) colOffset += center;
    const double scale = f.amplitudeScale();
    DemodFilterResponse* response = nullptr;
    if (s->complexSelector == daq::complexSelectorFilter && !std::isnan(tc)) {
      response = &transferFunctions_->response(binWidth, tc, order, half);
      response->update(tc, order, binWidth, half);
    }
    // `k` is the bin, `g` a factor on its amplitude and `j` the bin's distance from zero
    // frequency. The filter output uses `j` alone and ignores the data.
    const auto value = [&](uint64_t k, double g, uint64_t j) {
      const double re = g * S[k].real() * scale;
      const double im = g * S[k].imag() * scale;
      switch (s->complexSelector) {
        case daq::complexSelectorReal:
          return re;
        case daq::complexSelectorImag:
          return im;
        case daq::complexSelectorAbs:
          return std::hypot(re, im);
        case daq::complexSelectorPhase:
          return std::atan2(im, re);
        case daq::complexSelectorFilter:
          return response ? response->value(j) : kNaN;
        default:
          return kNaN;
      }
    };
    if (currentRow_ < acc.rows()) {
      const uint64_t outRow = daq::startRow(waterfall_, force, currentRow_, acc.rows(), acc.cols(),
                                            t.gridRepetitions, out, acc, row);
      // Passes 0 where the time rows pass gridDirection, so that setting does not affect how
      // spectra are placed.
      const auto place = [&](uint64_t column, double v) {
        complete |= daq::addToCell(outRow, acc.cols(), 0, column, out, acc, row, output, t.gridRepetitions,
                                   currentRow_, force, v);
      };
      uint64_t column = 0;
      if (isComplex) {
        uint64_t j = 0;
        // The upper half of a complex spectrum holds the negative frequencies and goes first. For
        // n = 8 and L = 1, bins 5, 6, 7 fill columns 0, 1, 2 with filter distances 3, 2, 1; bins 0
        // to 3 follow from column 3, and bin 4 is left out.
        for (; half + 1 + j < n; ++j) place(L - 1 + j * L, value(half + 1 + j, 1.0, half - 1 - j));
        column = L - 1 + j * L;
      }
      for (uint64_t k = 0; k < half; ++k) {
        double g = 1.0;
        if (!isComplex) {
          // A real signal's spectrum is one-sided, so every bin but the first is doubled. For a
          // derivative the bin's frequency is a further factor: k = 3 at 2 Hz per bin gives 2 * 6
          // = 12, and bin 0 becomes 0.
          g = k == 0 ? 1.0 : 2.0;
          if (f.isDf()) g *= static_cast<double>(k) * binWidth;
        }
        place(isComplex ? column + k * L : k * L, value(k, g, k));
      }
      stateFlag_ = stateFlag_ || complete;
    }
  }

  if (static_cast<uint64_t>(t.gridRows) * cols != acc.size()) {
    OX_LOG(Severity::error) << "Illegal size in data acquisition (" << t.gridRows << " * " << cols
                            << " != " << acc.size() << ").";
  }

  // Fields that hold for the whole grid are set once here, with the finished flag off, which
  // finishGrids requires before it closes the chunk. What changes from row to row is written below
  // for every record.
  if (newGrid || addedChunk) {
    auto header = std::make_shared<ChunkHeader>(rowTime, chunkNames_->name(rowTime));
    header->createdTimestamp = rowTime;
    header->changedTimestamp = rowTime;
    header->systemTime = systemSeconds();
    header->triggerNumber = gridsEnded_;
    header->setFlag(ChunkHeader::finishedFlag, false);
    header->setFlag(0x40, s->fft);
    header->setFlag(0x80, spectrumEnable_);
    header->setFlag(0x100, overlapped_);
    header->setFlag(0x800, t.gridFlag);
    header->setModuleFlagsField(0x3, window);
    header->gridRows = t.gridRows;
    header->gridCols = static_cast<uint32_t>(cols);
    header->gridMode = static_cast<int32_t>(t.gridMode);
    header->gridOperation = static_cast<int32_t>(t.gridOperation);
    header->gridDirection = static_cast<int32_t>(t.gridDirection);
    header->gridRepetitions = t.gridRepetitions;
    header->gridRowDelta = 1.0;
    header->gridRowOffset = 0.0;
    node.setLastChunkHeader(header);
  }
  ChunkHeader& header = *node.lastChunkHeader();
  header.changedTimestamp = lastTimestamp_;
  header.gridColDelta = colDelta;
  header.gridColOffset = colOffset;
  if (waterfall_) {
    // While a row is still being repeated, the active row is the one before it: in a grid of 4
    // rows, current row 2 reports 1 and row 0 wraps to 3.
    header.activeRow = 0;
  } else if (!force && !stateFlag_) {
    header.activeRow = static_cast<uint32_t>(currentRow_ == 0 ? t.gridRows - 1 : currentRow_ - 1);
  } else {
    header.activeRow = static_cast<uint32_t>(currentRow_);
  }
  header.setFlag(0x200, stateFlag_);
  header.setFlag(0x400, row.exact());
  header.setFlag(0x1000, row.preview());
  header.gridBandwidth = bandwidth;
  header.gridCenter = center;
  header.gridNenbw = nenbw;
  if (!node.empty()) node.setLastChunkTimestamp(lastTimestamp_);
  // The share of a row that a preview has filled, 250 samples of 1000 columns giving 0.25; a
  // complete row resets it to 0.
  rowFraction_ = row.preview() && header.gridCols != 0
                     ? static_cast<double>(row.sampleCount()) / static_cast<double>(header.gridCols)
                     : 0.0;
}

// Closes the current grid of every result and tells whether the run has all the grids it was asked
// for. An empty or already finished result stops the marking and leaves the counters as they are,
// as does having no results.
bool DataAcquisitionModule::finishGrids(uint64_t rowTime, bool finished) {
  bool allDone = !resultNodes_.empty();
  for (auto& [name, node] : resultNodes_) {
    if (node->empty() || node->lastChunkHeader()->isFinished()) {
      allDone = false;
      break;
    }
    ChunkHeader& header = *node->lastChunkHeader();
    header.setFlag(ChunkHeader::finishedFlag, finished);
    header.changedTimestamp = rowTime;
  }
  if (allDone) {
    rowsFilled_ = 0;
    ++gridsEnded_;
    // Moves up by one only while it is behind `gridsEnded_`, so this step cannot carry it past the
    // number of grids ended.
    if (gridsCompleted_ < gridsEnded_) ++gridsCompleted_;
  }
  // An endless run still counts its grids but never reports that it is done.
  if (endless_) return false;
  return gridsCompleted_ >= triggerSettings_.count;
}

}  // namespace orvex
