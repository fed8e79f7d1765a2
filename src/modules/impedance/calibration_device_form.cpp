#include "modules/impedance/calibration_device_form.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <cstring>
#include <limits>
#include <string>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the device form is written by copying little-endian values"
#endif

namespace orvex::impedance {

namespace {

constexpr size_t kHeaderReserve = 440;  // without the delay values
constexpr size_t kLimitPairsReserved = 16;
constexpr size_t kPointRecordSize = 13 * sizeof(double);

class FormWriter {
 public:
  explicit FormWriter(std::vector<uint8_t>& out) : out_(out), base_(out.size()) {}

  size_t offset() const { return out_.size() - base_; }

  template <class T>
  void put(T value) {
    const size_t at = out_.size();
    out_.resize(at + sizeof(T));
    std::memcpy(out_.data() + at, &value, sizeof(T));
  }
  void putU32(uint64_t value) { put(static_cast<uint32_t>(value)); }
  void putPair(const DoublePair& p) {
    put(p.first);
    put(p.second);
  }
  void putZeros(size_t count) { out_.resize(out_.size() + count, 0); }
  void patchU32(size_t formOffset, uint64_t value) {
    const auto v = static_cast<uint32_t>(value);
    std::memcpy(out_.data() + base_ + formOffset, &v, sizeof v);
  }
  // Writes into the reserved, zeroed header from `formOffset` on.
  void seekHeader(size_t formOffset) { header_ = formOffset; }
  template <class T>
  void headerPut(T value) {
    std::memcpy(out_.data() + base_ + header_, &value, sizeof(T));
    header_ += sizeof(T);
  }

 private:
  std::vector<uint8_t>& out_;
  size_t base_;
  size_t header_ = 0;
};

// H: the header's filled part, which the first trace block follows.
size_t firstTraceOffset(const CalibData& d) {
  return 184 + 8 * d.compDelay.size() + 16 * (d.freqLimit4T.size() + d.freqLimit2T.size());
}

size_t traceBlockSize(const CalibTrace& t) {
  return 28 + 4 * (t.voltageRanges.size() + t.currentRanges.size()) + 128 + 8 +
         kPointRecordSize * t.frequency.size();
}

// The form's size; throws when the record does not fit the form.
size_t checkedFormSize(const CalibData& d) {
  if (d.freqLimit4T.size() + d.freqLimit2T.size() > kLimitPairsReserved) {
    OX_THROW(OXException("Calibration data hold " +
                         std::to_string(d.freqLimit4T.size() + d.freqLimit2T.size()) +
                         " frequency-limit pairs; the device takes at most 16."));
  }
  size_t total = kHeaderReserve + 8 * d.compDelay.size();
  for (size_t i = 0; i < d.traces.size(); ++i) {
    const CalibTrace& t = d.traces[i];
    const size_t n = t.frequency.size();
    for (const auto* data : {&t.shortData, &t.open, &t.load, &t.commonMode, &t.short2Pt, &t.load2Pt}) {
      if (data->size() < n) {
        OX_THROW(OXException("Calibration trace " + std::to_string(i) + " holds fewer data values than its " +
                             std::to_string(n) + " frequency points."));
      }
    }
    total += traceBlockSize(t);
  }
  if (total > std::numeric_limits<uint32_t>::max()) {
    OX_THROW(OXException("Calibration data of " + std::to_string(total) +
                         " bytes exceed the device form's 4 GiB."));
  }
  return total;
}

void writeHeader(FormWriter& w, const CalibData& d) {
  w.putZeros(kHeaderReserve + 8 * d.compDelay.size());
  w.seekHeader(4);
  w.headerPut(d.version);
  w.headerPut(uint32_t{0});  // H - 8, patched below
  w.headerPut(static_cast<uint32_t>(d.mode));
  w.headerPut(static_cast<uint32_t>(d.traces.size()));
  w.headerPut(d.version);
  auto text = [&](const std::string& value, size_t width) {
    for (size_t i = 0; i < width; ++i) w.headerPut(static_cast<char>(i < value.size() ? value[i] : 0));
  };
  text(d.device, 8);
  text(d.preamp, 8);
  text(d.time, 32);
  text(d.comment, 32);
  text(d.lastInternalCalib, 32);
  w.headerPut(d.start);
  w.headerPut(d.stop);
  w.headerPut(d.points);
  w.headerPut(static_cast<uint32_t>(d.compDelay.size()));
  w.headerPut(uint32_t{0});
  for (double delay : d.compDelay) w.headerPut(delay);
  for (const auto* limits : {&d.freqLimit4T, &d.freqLimit2T}) {
    w.headerPut(static_cast<uint32_t>(limits->size()));
    w.headerPut(uint32_t{0});
    for (const DoublePair& p : *limits) {
      w.headerPut(p.first);
      w.headerPut(p.second);
    }
  }
  w.patchU32(8, firstTraceOffset(d) - 8);
}

void writeTrace(FormWriter& w, const CalibTrace& t) {
  const size_t start = w.offset();
  w.putU32(0);  // E, patched below
  w.putU32(0);  // P, patched below
  w.putU32(t.flags);
  w.putU32(t.voltageChannel);
  w.putU32(t.voltageRanges.size());
  for (float range : t.voltageRanges) w.put(range);
  w.putU32(t.currentChannel);
  w.putU32(t.currentRanges.size());
  for (float range : t.currentRanges) w.put(range);
  w.putPair(t.shortRL);
  w.putPair(t.openRC);
  w.putPair(t.loadRC);
  w.putU32(t.outputChannel);
  w.put(t.extVoltageGain);
  w.put(t.extCurrentGain);
  w.putU32(0);
  w.put(t.voltageOffset);
  w.put(t.currentOffset);
  w.putPair(t.short2TRL);
  w.putPair(t.open2TRC);
  w.putPair(t.load2TRC);
  w.patchU32(start + 4, w.offset());
  w.putU32(t.frequency.size());
  w.putU32(kPointRecordSize);
  for (size_t k = 0; k < t.frequency.size(); ++k) {
    w.put(t.frequency[k]);
    for (const auto* data : {&t.shortData, &t.open, &t.load, &t.commonMode, &t.short2Pt, &t.load2Pt}) {
      w.put((*data)[k].real());
      w.put((*data)[k].imag());
    }
  }
  w.patchU32(start, w.offset());
}

}  // namespace

void writeCalibTraceBinary(const CalibData& calibData, std::vector<uint8_t>& out) {
  if (calibData.traces.empty()) return;
  out.reserve(out.size() + checkedFormSize(calibData));
  FormWriter w(out);
  writeHeader(w, calibData);
  // The traces follow the filled part of the header at once; the unused
  // reserve, if any, trails the last block.
  const size_t reserve = w.offset();
  const size_t unused = reserve - firstTraceOffset(calibData);
  out.resize(out.size() - unused);
  for (const CalibTrace& t : calibData.traces) writeTrace(w, t);
  w.patchU32(0, w.offset());
  w.putZeros(unused);
}

}  // namespace orvex::impedance
