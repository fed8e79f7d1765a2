// One compensation trace: the device's ranges and drive for it, the sweep
// through the child sweeper, the filing of its results and the check of the
// measured load against the declared one.

#include "modules/impedance/impedance_module.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "oxInterface/oxCore/signals/ValueFormat.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/complex_arithmetic.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/time/time_text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

using impedance::Complex;
using impedance::DoublePair;
using impedance::RangeSetting;
using logging::Severity;

namespace {

// Measures one compensation trace for one range setting and files it in calibData.traces.
// measureCalibrationTrace asks declaredLoad for the target, lets applyRangeSetting set the ranges
// and the drive, and then waits for the child sweeper under the deadline from sweepTimeLimit. It
// copies the results into the arrays that belong to the step and passes the same signals to
// validateTrace, which reports and judges them. Failures travel as exceptions to the caller. The
// order matters, since the filing needs the drive that applyRangeSetting returns and the report
// shows the ranges it remembered.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
constexpr const char* kIllegalStep = "Illegal impedance calibration step.";

std::string printed(const char* format, double value, const std::string& text) {
  // The first call only measures the length, and the second writes into a buffer with one more
  // place for the terminator, which the resize drops. With "%0.3f %sF", 1.5 and "n" that is 8
  // characters, a buffer of 9 and the result "1.500 nF". The format has to take a double and then
  // a string, in this order.
  const int n = std::snprintf(nullptr, 0, format, value, text.c_str());
  if (n < 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&out[0], out.size(), format, value, text.c_str());
  out.resize(static_cast<size_t>(n));
  return out;
}

// The value in `format` ("%0.2f %s&#8486;") with its SI prefix.
std::string withPrefix(const char* format, double value, const char* unit) {
  const SiPrefix p = formatSiPrefix(value, unit);
  return printed(format, value * p.factor, p.prefix);
}

// The smaller value; the current one stays when the candidate is no number.
double smaller(double candidate, double current) { return candidate < current ? candidate : current; }

// A stream prints six significant digits by default, so two offsets such as 0.12345612 and
// 0.12345634 both read 0.123456 although they differ by more than the 1e-07 that triggers a
// change.
std::string defaultFormat(double value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// The first wave of the last chunk of a sweep result node; refuses results
// that a trace cannot be made of.
CoreSweeperWave& sweepWave(CoreNodeTree& tree, const std::string& path) {
  const auto found = tree.find(path);
  const auto node =
      found == tree.end() ? nullptr : std::dynamic_pointer_cast<oxData<CoreSweeperWave>>(found->second);
  // The cast gives null for a node of another type, so a wrong type is refused together with a
  // missing or empty result.
  if (!node || node->chunks().empty() || node->lastChunk().data.empty()) {
    OX_THROW(OXException("No sweep result for " + path + "."));
  }
  // The reference points into data owned by the tree, so the tree has to outlive the wave and the
  // signals taken from it.
  return node->lastChunk().data.front();
}

template <class T>
const std::vector<T>& signalOf(const std::map<std::string, std::vector<T>>& signals, const std::string& path,
                               const std::string& name) {
  const auto found = signals.find(name);
  if (found == signals.end() || found->second.empty()) {
    OX_THROW(OXException("The sweep result for " + path + " has no signal " + name + "."));
  }
  return found->second;
}

// Fills `target` point by point while both sources reach; the points beyond
// a shorter sweep result are not measured and hold NaN.
template <class F>
void fill(std::vector<Complex>& target, size_t sourceLength, F value) {
  // The target keeps its length and is never grown here. With 100 places and 80 results, places 80
  // to 99 hold NaN; with 120 results the last 20 are dropped, and an empty target stays empty.
  const size_t n = std::min(target.size(), sourceLength);
  for (size_t j = 0; j < n; ++j) target[j] = value(j);
  for (size_t j = n; j < target.size(); ++j) target[j] = Complex(kNaN, kNaN);
}

}  // namespace

std::chrono::milliseconds ImpedanceModule::sweepTimeLimit() const {
  // A point waits for the filter to settle and then averages; the slowest
  // filter is the one of the lowest frequency, whose bandwidth the sweeper
  // narrows to suppress the double frequency. A multiple of that estimate
  // and a fixed allowance keep a loaded machine from failing a sound sweep.
  const PrecisionSweepSettings s = precisionSweepSettings(precision);
  // Taking the smaller end covers a sweep that runs downwards. The floor keeps a frequency of 0
  // from giving a zero bandwidth and a division by zero below.
  const double lowest = std::max(std::min(freqStart, freqStop), 1e-3);
  // At a lowest frequency of 100 Hz this is at most 1 Hz, which makes the time constant at least
  // 0.159 s and 30 of them about 4.8 s per point.
  const double bandwidth = std::min(s.maxBandwidth, lowest / 100.0);
  const double timeConstant = 1.0 / (2.0 * kPi * bandwidth);
  const double perPoint = 0.001 + s.averagingTime + (s.averagingTc + 30.0) * timeConstant;
  const double points = static_cast<double>(std::max<int64_t>(sampleCount, 1));
  // The cap of seven days, 604800 s, keeps the conversion to an integer in range. It can matter:
  // at the floor of 1e-3 Hz the time constant is at least 15915 s, so 30 of them take about 477000
  // s per point.
  const double seconds = std::min(sweepTimeMargin * points * perPoint, 7.0 * 24 * 3600.0);
  return sweepTimeAllowance + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0));
}

// Gives the position in loads, loadRParams and loadCParams. Steps 2 and 3 have one in every mode,
// steps 0 and 1 only when all steps measure loads, and a step outside 0 to 3 has none. It reads
// the member step, not the number passed to runCalibrationStep, so the two have to agree.
std::optional<size_t> ImpedanceModule::declaredLoadIndex() const {
  if (step < 0 || step > 3) return std::nullopt;
  const size_t s = static_cast<size_t>(step);
  if (mode == static_cast<int32_t>(impedance::calibModeLoadLoadLoad) || s >= 2) return s;
  return std::nullopt;
}

// Uses the same index as declaredLoad, so the load is checked exactly when that method would hand
// it out. A step without a declared load ignores what the load parameters hold.
void ImpedanceModule::checkFiniteDeviceInputs(bool withLoad) const {
  checkFiniteForDevice(*freqStartParam, freqStartParam->value());
  checkFiniteForDevice(*freqStopParam, freqStopParam->value());
  if (!withLoad) return;
  if (const std::optional<size_t> i = declaredLoadIndex()) {
    checkFiniteForDevice(*loadRParams[*i], loads[*i].r);
    checkFiniteForDevice(*loadCParams[*i], loads[*i].c);
  }
}

// The pair is resistance first, capacitance second. A declared load wins over the step's meaning,
// so step 0 gives zeros only if it has no load of its own.
DoublePair ImpedanceModule::declaredLoad() const {
  if (const std::optional<size_t> i = declaredLoadIndex()) return DoublePair(loads[*i].r, loads[*i].c);
  if (step < 0 || step > 3 || step == 0) return {0.0, 0.0};
  if (mode == static_cast<int32_t>(impedance::calibModeInternal)) {
    return {internalOpenR, internalOpenC1 + internalOpenC2};
  }
  // An open is expressed as a huge resistance, so the formulas need no special case: in
  // applyRangeSetting (R + source) / R becomes about 1, and validateTrace takes its branch above
  // 1e6.
  return {1e18, 0.0};
}

// Returns true or throws. The trace is filed before it is validated, so a refused measurement has
// already replaced the earlier data in calibData.
bool ImpedanceModule::measureCalibrationTrace(uint32_t s, size_t index, const RangeSetting& rangeSetting,
                                              bool twoTerminal, uint64_t& traceCounter, uint64_t traceCount,
                                              const std::atomic<bool>& stopFlag, bool validate) {
  PathPlaceholders placeholders("device", device);
  placeholders.set("vDemod", std::to_string(voltageDemod));
  placeholders.set("cDemod", std::to_string(currentDemod));
  const DoublePair load = declaredLoad();
  const double amplitude = applyRangeSetting(rangeSetting, load.first);

  sleepMs(500);
  sweeper->execute();
  const double count = static_cast<double>(std::max<uint64_t>(traceCount, 1));
  // Taken before the counter is raised. For the second of four traces the base is 1 / 4 = 0.25,
  // and half of its sweep shows as 0.5 / 4 + 0.25 = 0.375.
  const double base = static_cast<double>(traceCounter) / count;
  ++traceCounter;

  // The steady clock is not affected by a change of the system time, which could otherwise end the
  // wait early or stretch it.
  const auto deadline = std::chrono::steady_clock::now() + sweepTimeLimit();
  double lastShown = 0.0;
  // A child that ended or hangs would keep the module busy for good. One
  // whose thread failed reads finished as well: its results are no sweep's.
  const auto throwIfSweeperEnded = [&] {
    if (sweeper->stopped() || sweeper->threw()) {
      OX_THROW(OXException("The sweeper module stopped before the sweep finished."));
    }
  };
  for (uint64_t i = 0; !sweeper->finished(); ++i) {
    if (stopFlag.load()) OX_THROW(OXInterruptException("Calibration interrupted."));
    throwIfSweeperEnded();
    if (std::chrono::steady_clock::now() > deadline) {
      OX_THROW(OXException("The sweep did not finish in time."));
    }
    sleepMs(100);
    const double p = sweeper->progress();
    const double overall = p / count + base;
    progressValue = overall;
    // With 100 ms per round this logs at the start and then about every 13 s.
    if (i % 128 == 0) {
      char text[80];
      std::snprintf(text, sizeof text, "Calibration progress %0.0f%% (%0.0f%%)", overall * 100.0, p * 100.0);
      OX_LOG(Severity::debug) << text;
    }
    // Taken after the sleep and released at the end of each round, so other users of the mutex are
    // not held up while this thread waits.
    std::lock_guard<std::mutex> lock(moduleMutex_);
    // Publishes after more than one percent of overall progress, which spares the listeners an
    // update every 100 ms.
    if (overall - lastShown > 0.01) {
      progressParam->setDouble(overall);
      messageList.progress = overall;
      messageParam->set(messageText(messageList, true));
      lastShown = overall;
    }
  }
  // The loop also ends without a check when the sweeper reads finished at once, so the state is
  // tested again before its results are used.
  throwIfSweeperEnded();

  CoreNodeTree results;
  sweeper->readInto(results);
  const std::string impPath = expandPlaceholders(placeholders, "/$device$/imps/0/sample");
  const std::string vPath = expandPlaceholders(placeholders, "/$device$/demods/$vDemod$/sample");
  const std::string cPath = expandPlaceholders(placeholders, "/$device$/demods/$cDemod$/sample");
  const CoreSweeperWave& impWave = sweepWave(results, impPath);
  const CoreSweeperWave& vWave = sweepWave(results, vPath);
  const CoreSweeperWave& cWave = sweepWave(results, cPath);
  const std::vector<double>& realz = signalOf(impWave.doubleSignals, impPath, "realz");
  const std::vector<double>& imagz = signalOf(impWave.doubleSignals, impPath, "imagz");
  const std::vector<double>& grid = signalOf(impWave.doubleSignals, impPath, "grid");
  const std::vector<uint64_t>& flags = signalOf(impWave.uint64Signals, impPath, "flags");
  const std::vector<double>& vx = signalOf(vWave.doubleSignals, vPath, "x");
  const std::vector<double>& vy = signalOf(vWave.doubleSignals, vPath, "y");
  const std::vector<double>& cx = signalOf(cWave.doubleSignals, cPath, "x");
  const std::vector<double>& cy = signalOf(cWave.doubleSignals, cPath, "y");

  if (index >= calibData.traces.size())
    OX_THROW(OXOutOfRangeException("No calibration trace " + std::to_string(index) + "."));
  impedance::CalibTrace& t = calibData.traces[index];
  t.frequency = grid;
  // The real and imaginary parts come as separate signals. The shorter length bounds the index, so
  // the functions passed to fill never read past either one.
  const size_t zLength = std::min(realz.size(), imagz.size());
  const size_t vLength = std::min(vx.size(), vy.size());
  const size_t cLength = std::min(cx.size(), cy.size());
  const auto z = [&](size_t j) { return Complex(realz[j], imagz[j]); };
  const auto illegalStep = [&] {
    OX_LOG(Severity::error) << kIllegalStep;
    messageList.appendMessage(2, kIllegalStep);
  };
  const bool internal = mode == static_cast<int32_t>(impedance::calibModeInternal);

  if (twoTerminal && internal) {
    switch (s) {
      case 0:
        fill(t.short2Pt, zLength, z);
        // Takes the known resistance of the internal short out of the reading: with internalShortR
        // at 0.1, a measured 0.15 is stored as 0.05. The imaginary part stays as it is.
        for (Complex& v : t.short2Pt) v.real(v.real() - internalShortR);
        t.short2TRL = load;
        break;
      case 1:
        break;
      case 2:
      case 3:
        fill(t.load2Pt, zLength, z);
        t.load2TRC = load;
        break;
      default:
        illegalStep();
    }
  } else if (s > 3) {
    illegalStep();
  } else {
    // The two-terminal impedance is the drive over the complex current. A drive of 0.3 with x =
    // 0.003 and y = 0 gives 100. An inverted current input flips the sign of x and y, so the drive
    // is flipped too and the quotient stays 100.
    double drive = amplitude * static_cast<double>(rangeSetting.currentGain * rangeSetting.voltageGain);
    if (currentInvert) drive = -drive;
    const auto driveOverCurrent = [&](size_t j) {
      return complexDivide(Complex(drive, 0.0), Complex(cx[j], cy[j]));
    };
    switch (s) {
      case 0:
        fill(t.shortData, zLength, z);
        if (internal) {
          for (Complex& v : t.shortData) v.real(v.real() - internalShortR);
        }
        fill(t.commonMode, vLength, [&](size_t j) { return Complex(vx[j], vy[j]); });
        if (voltageInvert) {
          for (Complex& v : t.commonMode) v = -v;
        }
        t.shortRL = t.short2TRL = load;
        // One sweep serves both connections: the impedance signal gives the four-terminal short,
        // and the current signal with the drive gives this two-terminal one.
        fill(t.short2Pt, cLength, driveOverCurrent);
        break;
      case 1:
        fill(t.open, zLength, z);
        t.openRC = load;
        break;
      default:
        // Reached for steps 2 and 3, as higher ones were turned away above. Both write the same
        // arrays, and measuredIn keeps them apart by admitting a range only to the step of its own
        // load.
        fill(t.load, zLength, z);
        t.loadRC = t.load2TRC = load;
        fill(t.load2Pt, cLength, driveOverCurrent);
        break;
    }
  }

  if (validate) {
    // An auxiliary input switches off the judgement, not the report: the measured values still
    // reach the message list.
    validateTrace(grid, realz, imagz, load, flags, twoTerminal,
                  validation && !currentInputIsAux && !voltageInputIsAux);
  }
  return true;
}

// Returns the amplitude the trace is driven with, which measureCalibrationTrace needs for the
// two-terminal impedance. Except in internal mode, the amplitude found on the device is the upper
// bound that limit can lower but not raise.
double ImpedanceModule::applyRangeSetting(const RangeSetting& r, double loadResistance) {
  PathPlaceholders placeholders("device", device);
  placeholders.set("sigout", std::to_string(outputSelect));
  placeholders.set("amplitude", std::to_string(outputDemod));
  ClientSession& s = session();
  const auto path = [&](const char* pathTemplate) {
    return NodePath(expandPlaceholders(placeholders, pathTemplate));
  };
  const NodePath amplitudePath = path("/$device$/sigouts/$sigout$/amplitudes/$amplitude$");
  double amplitude = s.getDouble(amplitudePath);
  const bool internal = mode == static_cast<int32_t>(impedance::calibModeInternal);
  if (internal) amplitude = 0.3;
  const double R = loadResistance;
  const auto rangeText = [](double current, double voltage) {
    std::ostringstream os;
    os << "Current input range set to " << current << ", voltage input range set to " << voltage << ".";
    return os.str();
  };
  // The drive that keeps current and voltage within their ranges, with a
  // source resistance and a margin.
  const auto limit = [&](double source, double margin) {
    // Example with R = 1000, source = 100, margin = 0.9, a current range of 0.001 and a voltage
    // range of 0.3: the current allows 0.001 * 0.9 * 1100 = 0.99, the voltage 1100 * 0.3 * 0.9 /
    // 1000 = 0.297, so an amplitude of 0.5 is lowered to 0.297.
    const double ic = static_cast<double>(r.currentRange) * margin * (R + source);
    // A short has no voltage across it, so the current alone limits the drive, and the division by
    // R is avoided.
    if (R == 0.0) return smaller(ic, amplitude);
    return smaller((R + source) * static_cast<double>(r.voltageRange) * margin / R, smaller(ic, amplitude));
  };

  // The current input's range, then the voltage input's; the validation
  // text shows them.
  const auto setInputRanges = [&](const char* currentPath, float current, const char* voltagePath) {
    s.setDouble(path(currentPath), static_cast<double>(current));
    s.setDouble(path(voltagePath), static_cast<double>(r.voltageRange));
    lastCurrentRange = r.currentSignalRange;
    lastVoltageRange = r.voltageRange;
    if (internal) OX_LOG(Severity::status) << rangeText(current, r.voltageRange);
  };

  if (deviceFamily == familyNp) {
    setInputRanges("/$device$/currins/0/range", r.currentRange, "/$device$/sigins/0/range");
    amplitude = limit(100.0, 0.9);
    s.setDouble(amplitudePath, amplitude);
    // The output range leaves the amplitude at 90 percent of it: 0.297 gives a range of 0.33.
    s.setDouble(path("/$device$/sigouts/$sigout$/range"), amplitude / 0.9);
  } else if (deviceFamily == familyKt2) {
    // The amplifier needs time to settle after a change.
    for (const auto& gain : {std::make_pair("/$device$/zctrls/0/tamp/0/currentgain", r.currentGain),
                             std::make_pair("/$device$/zctrls/0/tamp/0/voltagegain", r.voltageGain)}) {
      const NodePath gainPath = path(gain.first);
      // An unchanged gain is not written again, which saves its 500 ms pause for each range that
      // shares it.
      if (s.getInt(gainPath) == gain.second) continue;
      s.setInt(gainPath, gain.second);
      sleepMs(500);
    }
    const NodePath offsetPath = path("/$device$/zctrls/0/tamp/0/offset");
    const double offset = s.getDouble(offsetPath);
    // The tolerance absorbs rounding in the value read back. An exact comparison could rewrite the
    // offset and wait for every trace.
    if (std::fabs(offset - r.currentOffset) > 1e-07) {
      s.setDouble(offsetPath, r.currentOffset);
      OX_LOG(Severity::status) << "Changed TA offset from " << defaultFormat(offset) << " to "
                               << defaultFormat(r.currentOffset);
      sleepMs(500);
    }
    setInputRanges("/$device$/sigins/0/range", r.currentSignalRange, "/$device$/sigins/1/range");
    amplitude = limit(50.0, 0.5);
    s.setDouble(amplitudePath, amplitude);
  } else if (deviceFamily == familyVrx) {
    OX_LOG(Severity::warning) << "Impedance Analyzer not implemented for VRX device family.";
  } else {
    OX_LOG(Severity::error) << "Illegal device type.";
  }
  return amplitude;
}

// Averages the points into one resistance and one reactive value, reports them against the target
// and throws when the resistance does not fit the step. The reactive value is shown but never
// judged.
void ImpedanceModule::validateTrace(const std::vector<double>& frequency, const std::vector<double>& realZ,
                                    const std::vector<double>& imagZ, const DoublePair& declaredLoad,
                                    const std::vector<uint64_t>& flags, bool twoTerminal, bool validate) {
  const double R = declaredLoad.first;
  const double C = declaredLoad.second;
  // Loads of 10 pF or more are neither reported nor judged. Written as a negation so that a NaN
  // capacitance returns here as well.
  if (!(C < 1e-11)) return;
  const bool internal = mode == static_cast<int32_t>(impedance::calibModeInternal);
  const bool internal2T = twoTerminal && internal;
  const bool parallel = R > 100.0;

  const auto at = [](const auto& v, size_t i) {
    if (i >= v.size())
      OX_THROW(OXOutOfRangeException("Index out of range while validating a compensation trace."));
    return v[i];
  };
  double resistanceSum = 0.0;
  double reactanceSum = 0.0;
  uint64_t resistanceCount = 0;
  uint64_t reactanceCount = 0;
  bool underflow = false;
  if (parallel) {
    // The frequency at which 10 pF has a reactance equal to R, but at least 2000 Hz. For R = 1e6
    // it is about 15.9 kHz, while an open with R = 1e18 falls back to 2000 Hz.
    const double fLim = std::max(1.0 / (2.0 * kPi * R * 1e-11), 2000.0);
    for (size_t i = 0; i < frequency.size(); ++i) {
      const double f = frequency[i];
      // Ends the loop at the first such point, so the selection counts on ascending frequencies.
      if (f >= 10.0 * fLim) break;
      // The resistance comes from points below both bounds, the capacitance from points at fLim
      // and above. For R = 1000, fLim is about 15.9 MHz, so points from 100 kHz up to there serve
      // neither.
      if (f < fLim && f < 100000.0) {
        if ((at(flags, i) & 0x1000040u) != 0) underflow = true;
        const double re = at(realZ, i);
        const double im = at(imagZ, i);
        if (std::fabs(re) >= 1e-12) {
          // The parallel resistance is the squared magnitude over the real part: 600 and -800 give
          // 1000000 / 600, about 1667. The test above keeps a real part near zero from blowing up
          // the sum.
          resistanceSum += (re * re + im * im) / std::fabs(re);
          ++resistanceCount;
        }
      } else if (f >= fLim) {
        const double re = at(realZ, i);
        const double im = at(imagZ, i);
        // A negative imaginary part is capacitive; others would pull the mean down. At 10 kHz, re
        // = 0 and im = -10000 give 1.59 nF.
        if (im < 0) {
          reactanceSum += im / ((re * re + im * im) * (-2.0 * kPi * f));
          ++reactanceCount;
        }
      }
    }
  } else {
    for (size_t i = 0; i < frequency.size(); ++i) {
      const double f = frequency[i];
      if (f >= 20000.0) break;
      if (f < 2000.0) {
        resistanceSum += at(realZ, i);
        ++resistanceCount;
      } else {
        const double im = at(imagZ, i);
        // The series model counts inductive points alone: im = 0.01 at 10 kHz gives about 159 nH.
        if (im > 0) {
          reactanceSum += im / (2.0 * kPi * f);
          ++reactanceCount;
        }
      }
    }
  }
  const double resistance = resistanceCount > 0 ? resistanceSum / static_cast<double>(resistanceCount) : kNaN;
  const double reactance = reactanceCount > 0 ? reactanceSum / static_cast<double>(reactanceCount) : kNaN;

  std::string text = internal ? std::string(twoTerminal ? "2T" : "4T") + " measurement " : "Measurement ";
  if (parallel) {
    text += resistanceCount > 0 ? withPrefix("Rp = %0.2f %s&#8486;, ", resistance, "&#8486;") : "Rp = NaN ";
  } else {
    text += resistanceCount > 0 ? withPrefix("Rs = %0.2f %s&#8486;, ", resistance, "&#8486;") : "Rs = NaN ";
  }
  text += withPrefix("(target %0.0f %s&#8486;), ", R, "&#8486;");
  if (parallel) {
    text += reactanceCount > 0 ? withPrefix("Cp = %0.3f %sF", reactance, "F") : "Cp = NaN";
  } else {
    text += reactanceCount > 0 ? withPrefix("Ls = %0.3f %sH", reactance, "H") : "Ls = NaN";
  }
  if (internal) {
    text +=
        withPrefix(", (%0.2f%sA / ", lastCurrentRange, "A") + withPrefix("%0.2f%sV).", lastVoltageRange, "V");
  }
  // Filed before the checks below, so the user sees the measured values even when the trace is
  // refused.
  messageList.appendMessage(0, text);
  OX_LOG(Severity::status) << unitHtmlToText(text);

  // Without a point in the resistance band the mean is NaN, and there is nothing to judge.
  if (resistanceCount == 0 || !validate) return;
  if (underflow) {
    OX_THROW(OXException(
        "Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a 4T "
        "carrier is used for open calibration by mistake."));
  }
  const double offset = internal2T ? 100.0 : 0.0;
  if (mode == static_cast<int32_t>(impedance::calibModeLoadLoadLoad) || step == 2 || step == 3) {
    // A load has to lie within 5 percent of the target: 950 to 1050 for R = 1000, or 1045 to 1155
    // with the offset of 100.
    if (resistance < 0.95 * (offset + R) || resistance > 1.05 * (offset + R)) {
      OX_THROW(OXException(std::string("Measurement value out of tolerance. ") +
                           (R < 1000.0 ? "Try to use a calibration resistor > 1k&#8486;." : "")));
    }
  } else if (R > 1e6) {
    // For an open the target is only nominal, so a lower bound is enough; an upper one would have
    // no meaning at 1e18.
    if (resistance < 950000.0) OX_THROW(OXException("Too small measurement value during calibration."));
  } else if (resistance > (offset + 10.0) * 1.05) {
    // Shorts end up here: up to 10.5 passes, or 115.5 with the offset of 100.
    OX_THROW(OXException("Too big measurement value during calibration."));
  }
}

}  // namespace orvex
