/*
 * Swaps the device's current-range frequency limits for those of the open step and later puts the
 * old ones back. Construction reads both tables into saved_ before it writes anything, because the
 * values to restore are taken from there. Limits are read from nodes under system/ and written to
 * nodes under raw/. A constructor that fails part way undoes its own writes from written_, while a
 * finished guard has its destructor write back all of saved_.
 */
#include "modules/impedance/compensation_freq_limits.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <exception>

namespace orvex::impedance {

using logging::Severity;

namespace {

constexpr const char* kRead4TRange = "/$device$/system/impedance/freqlimit4T/$index$/range";
constexpr const char* kRead4TFreq = "/$device$/system/impedance/freqlimit4T/$index$/freq";
constexpr const char* kRead2TRange = "/$device$/system/impedance/freqlimit2T/$index$/range";
constexpr const char* kRead2TFreq = "/$device$/system/impedance/freqlimit2T/$index$/freq";
constexpr const char* kWrite4TFreq = "/$device$/raw/impedance/calib/freqlimit4T/$index$/freq";
constexpr const char* kWrite4TRange = "/$device$/raw/impedance/calib/freqlimit4T/$index$/range";
constexpr const char* kWrite2TFreq = "/$device$/raw/impedance/calib/freqlimit2T/$index$/freq";
constexpr const char* kWrite2TRange = "/$device$/raw/impedance/calib/freqlimit2T/$index$/range";

// (frequency limit in Hz, minimum current range in A) of the entries that
// the open step sets; the remaining entries are zero.
// clang-format off
constexpr double kOpen4T[][2] = {{10000000.0, 0.01}, {300000.0, 0.001}, {2000.0, 1e-05}};
constexpr double kOpen2T[][2] = {{10000000.0, 0.01}, {300000.0, 0.001}, {50000.0, 0.0001}, {2000.0, 1e-05}};
// clang-format on
constexpr std::size_t kOpen4TCount = sizeof(kOpen4T) / sizeof(kOpen4T[0]);
constexpr std::size_t kOpen2TCount = sizeof(kOpen2T) / sizeof(kOpen2T[0]);

}  // namespace

SetOpenFreqLimits::SetOpenFreqLimits(const std::string& device, ClientSession& session)
    : session_(session), placeholders_("device", device) {
  // Stands before the try block because nothing has been written yet, so a throw from here needs
  // no undoing.
  saveDeviceFreqLimits();
  try {
    writeOpenFreqLimits();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the undoing has to
    // happen here.
    restoreWritten();
    throw;
  }
  OX_LOG(Severity::debug) << "SetOpenFreqLimits: Successfully set frequency limits for open measurement.";
}

SetOpenFreqLimits::~SetOpenFreqLimits() {
  try {
    restoreFreqLimits();
    OX_LOG(Severity::debug) << "SetOpenFreqLimits: Restored original Frequency limits.";
  } catch (...) {
    try {
      OX_LOG(Severity::warning) << "SetOpenFreqLimits: Could not restore original Frequency Limits to nodes.";
    } catch (...) {
    }
  }
}

double SetOpenFreqLimits::read(const char* pathTemplate, std::size_t entry) {
  // The index is replaced on each call, while the device name stays as the constructor set it.
  placeholders_.set("index", std::to_string(entry));
  return session_.getDouble(NodePath(expandPlaceholders(placeholders_, pathTemplate)));
}

std::string SetOpenFreqLimits::write(const char* pathTemplate, std::size_t entry, double value) {
  placeholders_.set("index", std::to_string(entry));
  std::string path = expandPlaceholders(placeholders_, pathTemplate);
  session_.setDouble(NodePath(path), value);
  return path;
}

void SetOpenFreqLimits::writeOpen(const char* pathTemplate, std::size_t entry, double value,
                                  double savedValue) {
  // The entry is recorded after the write has returned, so a write that throws is not in the list
  // and is not restored.
  written_.push_back(Written{write(pathTemplate, entry, value), savedValue});
}

void SetOpenFreqLimits::saveDeviceFreqLimits() {
  try {
    for (std::size_t i = 0; i < kFreqLimitEntries; ++i) {
      const double range4T = read(kRead4TRange, i);
      const double freq4T = read(kRead4TFreq, i);
      saved_.freqLimit4T.emplace_back(range4T, freq4T);
      const double range2T = read(kRead2TRange, i);
      const double freq2T = read(kRead2TFreq, i);
      saved_.freqLimit2T.emplace_back(range2T, freq2T);
    }
  } catch (const OXException& e) {
    // A device whose tables cannot be read still gets the open-step limits;
    // afterwards it runs with the defaults rather than with half a table.
    OX_LOG(Severity::warning)
        << "SetOpenFreqLimits: failed to save original frequency limits. Will use default values.";
    OX_LOG(Severity::debug) << "SetOpenFreqLimits: " << e.what();
    // Replaces both tables whole and drops entries read before the failure. Each table then has
    // eight entries again, which keeps the indexing in writeOpenFreqLimits in range.
    writeDefaultFreqLimits(saved_);
  }
}

void SetOpenFreqLimits::writeOpenFreqLimits() {
  const auto& s4 = saved_.freqLimit4T;
  const auto& s2 = saved_.freqLimit2T;
  for (std::size_t i = 0; i < kOpen4TCount; ++i) {
    // The pairs have opposite orders: kOpen4T holds frequency then range, the saved table range
    // then frequency. For entry 1 this writes 300000 Hz and remembers s4[1].second, then writes
    // 0.001 A and remembers s4[1].first.
    writeOpen(kWrite4TFreq, i, kOpen4T[i][0], s4[i].second);
    writeOpen(kWrite4TRange, i, kOpen4T[i][1], s4[i].first);
  }
  for (std::size_t i = 0; i < kOpen2TCount; ++i) {
    writeOpen(kWrite2TFreq, i, kOpen2T[i][0], s2[i].second);
    writeOpen(kWrite2TRange, i, kOpen2T[i][1], s2[i].first);
  }
  // The 4T table has three open-step entries, the 2T table four. At i = 3 the 2T entry already
  // holds its 1e-05 A limit and is skipped; from 4 to 7 both tables get zeros.
  for (std::size_t i = kOpen4TCount; i < kFreqLimitEntries; ++i) {
    writeOpen(kWrite4TFreq, i, 0.0, s4[i].second);
    writeOpen(kWrite4TRange, i, 0.0, s4[i].first);
    if (i < kOpen2TCount) continue;
    writeOpen(kWrite2TFreq, i, 0.0, s2[i].second);
    writeOpen(kWrite2TRange, i, 0.0, s2[i].first);
  }
}

void SetOpenFreqLimits::restoreFreqLimits() {
  for (std::size_t i = 0; i < kFreqLimitEntries; ++i) {
    write(kWrite4TFreq, i, saved_.freqLimit4T[i].second);
    write(kWrite4TRange, i, saved_.freqLimit4T[i].first);
    write(kWrite2TFreq, i, saved_.freqLimit2T[i].second);
    write(kWrite2TRange, i, saved_.freqLimit2T[i].first);
  }
}

void SetOpenFreqLimits::restoreWritten() noexcept {
  try {
    for (const Written& w : written_) session_.setDouble(NodePath(w.path), w.savedValue);
  } catch (...) {
    try {
      OX_LOG(Severity::warning) << "SetOpenFreqLimits: Could not restore original Frequency Limits to nodes.";
    } catch (...) {
    }
  }
}

}  // namespace orvex::impedance
