/*
 * Turns the tree's oscillator and demodulator settings into filtered samples of a resonance. Each
 * payload call reads the nodes once, queues a newly seen frequency with the tick at which it takes
 * effect, then steps the filter from one timestamp to the next. The SimResonantDemod object and
 * the caller's SimStreamState advance together, so one object belongs to one stream, and a read
 * that must not disturb the stream works on copies of both. Timestamps must not go back between
 * calls, as the elapsed ticks are unsigned.
 */
#include "simserver/sim_resonant_demods.hpp"

#include "simserver/sim_codec.hpp"
#include "simserver/sim_messages.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

namespace orvex::simserver {

namespace {

// A missing node, or one that holds neither an integer nor a double, gives the fallback.
double number(const SimNodeTree& tree, const std::string& path, double fallback) {
  const auto v = tree.get(path);
  if (!v) return fallback;
  if (v->kind == SimValue::Kind::Integer) return static_cast<double>(v->i);
  if (v->kind == SimValue::Kind::Double) return v->d;
  return fallback;
}

}  // namespace

bool parseDemodSamplePath(const std::string& path, std::string& device, int& demod) {
  const std::string key = lowerCopy(path);
  if (key.size() < 2 || key[0] != '/') return false;
  const std::size_t slash = key.find('/', 1);
  if (slash == std::string::npos) return false;
  const std::string rest = key.substr(slash);
  const std::string prefix = "/demods/";
  const std::string suffix = "/sample";
  // The length test also rejects "/demods/sample", where prefix and suffix share a slash; the
  // substr length below would wrap for it.
  if (rest.compare(0, prefix.size(), prefix) != 0 || rest.size() <= prefix.size() + suffix.size() ||
      rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string index = rest.substr(prefix.size(), rest.size() - prefix.size() - suffix.size());
  // At most three digits keep atoi within range. The outputs are set only after this last test, so
  // a rejected path leaves them untouched.
  if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos || index.size() > 3)
    return false;
  device = key.substr(1, slash - 1);
  demod = std::atoi(index.c_str());
  return true;
}

std::vector<uint8_t> SimResonantDemod::payload(const SimNodeTree& tree, const std::string& path,
                                               uint32_t count, SimStreamState& state, double rate,
                                               const std::vector<StreamJump>& jumps,
                                               const SimResonantDevice& device) {
  std::string serial;
  int index = 0;
  parseDemodSamplePath(path, serial, index);
  const std::string demod = "/" + serial + "/demods/" + std::to_string(index) + "/";
  const auto oscillator = static_cast<int64_t>(number(tree, demod + "oscselect", 0));
  const double harmonic = number(tree, demod + "harmonic", 1);
  const double timeConstant = number(tree, demod + "timeconstant", 0);
  const int order = static_cast<int>(number(tree, demod + "order", 1));
  const double written = number(tree, "/" + serial + "/oscs/" + std::to_string(oscillator) + "/freq", 0);
  const uint64_t step = simTicksPerSample(rate);
  SimResonance line = device.resonance;
  if (device.centreTuning != 0)
    line.centre += device.centreTuning * number(tree, "/" + serial + "/" + device.tuningNode, 0);

  // The first block starts settled at the frequency found in the tree, without the delay. Later, a
  // node that stays NaN must not count as a new write, though NaN differs from itself.
  if (!started_) {
    started_ = true;
    written_ = written;
    running_ = written;
    filter_.settle(line.response(running_ * harmonic));
    lastTimestamp_ = state.timestamp;
  } else if (written != written_ && !(std::isnan(written) && std::isnan(written_))) {
    // Seen now, so written after the last sample went out.
    written_ = written;
    // With an infinite delay the write is marked as seen but never queued, so the oscillator keeps
    // its old frequency.
    if (std::isfinite(device.frequencyDelay)) {
      const double delay = std::max(device.frequencyDelay, 0.0) * kSimClockBase;
      pending_.push_back({lastTimestamp_ + static_cast<uint64_t>(std::llround(delay)), written});
    }
  }

  Encoder e;
  e.u16(kVtDemod).u32(count).str(path);
  for (uint32_t n = 0; n < count; ++n) {
    for (const StreamJump& jump : jumps) {
      if (jump.atSample == state.sampleIndex) state.timestamp += jump.extraTicks;
    }
    const uint64_t t = state.timestamp;
    // The input is constant between frequency changes; the filter steps
    // exactly over each piece.
    uint64_t from = lastTimestamp_;
    // With the last sample at tick 1000, a change due at 1400 and this sample at 2000, the filter
    // steps 400 ticks at the old frequency here and 600 at the new one below.
    while (!pending_.empty() && pending_.front().at <= t) {
      const uint64_t at = std::max(pending_.front().at, from);
      filter_.step(line.response(running_ * harmonic), static_cast<double>(at - from) / kSimClockBase,
                   timeConstant, order);
      from = at;
      running_ = pending_.front().frequency;
      pending_.pop_front();
    }
    const std::complex<double> z =
        filter_.step(line.response(running_ * harmonic), static_cast<double>(t - from) / kSimClockBase,
                     timeConstant, order);
    lastTimestamp_ = t;
    e.u64(t).f64(z.real()).f64(z.imag()).f64(running_ * harmonic).f64(std::arg(z));
    e.u32(static_cast<uint32_t>(state.sampleIndex)).u32(0).f64(0.25).f64(-0.25);
    state.timestamp += step;
    ++state.sampleIndex;
  }
  return std::move(e.bytes());
}

}  // namespace orvex::simserver
