#include "modules/zoom-fft/binary_fft.hpp"

#include "modules/common/demodulator_filter.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

namespace orvex::zoomfft {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr const char* kSpectrumColumns[] = {"grid", "filter", "x", "y", "r"};

}  // namespace

BinaryFFT::BinaryFFT(uint64_t bit, uint64_t mode, bool absolute, double overlap, uint64_t demodIndex,
                     double timeConstant, uint64_t order, double timeBase, int32_t window)
    : timeConstant(timeConstant),
      order(order),
      bit_(bit),
      mode_(mode),
      absolute_(absolute),
      overlap_(overlap),
      demodIndex_(demodIndex),
      timeBase_(timeBase),
      window_(window),
      fullLength_(uint64_t{1} << (bit % 64)) {}

void BinaryFFT::append(const OXEvent& event) {
  if (event.count == 0) return;
  append(static_cast<const OXDemodSample*>(event.value), event.count);
}

void BinaryFFT::append(const OXDemodSample* samples, std::size_t count) {
  if (count == 0) return;
  const uint64_t first = samples[0].timeStamp;
  const uint64_t last = samples[count - 1].timeStamp;
  if (intervalKnown_) {
    if (static_cast<uint64_t>(count) * interval_ != last - lastTimestamp_) {
      const uint64_t kept = interval_;
      restart();
      interval_ = kept;
    }
  } else {
    if (lastTimestamp_ != 0) {
      interval_ = first - lastTimestamp_;
    } else if (count >= 2) {
      interval_ = samples[1].timeStamp - first;
    }
    intervalKnown_ = interval_ != 0;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const OXDemodSample& s = samples[i];
    const std::complex<double> v =
        mode_ == frequency ? std::complex<double>(s.frequency, 0.0) : std::complex<double>(s.x, s.y);
    if (samples_.size() < fullLength_) {
      samples_.push_back(v);
    } else {
      samples_[ring_] = v;
      ring_ = ring_ + 1 == fullLength_ ? 0 : ring_ + 1;
    }
  }
  newSamples_ += count;
  lastTimestamp_ = last;
  demodFrequency_ = samples[count - 1].frequency;
  fresh_ = intervalKnown_;
}

void BinaryFFT::restart() {
  lastTimestamp_ = 0;
  intervalKnown_ = false;
  ring_ = 0;
  newSamples_ = 0;
  exponent_ = 4;
  complete_ = false;
  fresh_ = false;
  samples_.clear();
}

bool BinaryFFT::transformDue() {
  if (exponent_ < bit_) {
    complete_ = false;
    const uint64_t length = uint64_t{1} << exponent_;
    if (samples_.size() < length) return false;
    points_ = length;
    ++exponent_;
    return true;
  }
  const uint64_t length = uint64_t{1} << (exponent_ % 64);
  points_ = length;
  if (fresh_ && samples_.size() >= length &&
      static_cast<double>(newSamples_) >= (1.0 - overlap_) * static_cast<double>(fullLength_)) {
    newSamples_ = 0;
    complete_ = true;
    return true;
  }
  complete_ = false;
  return false;
}

void BinaryFFT::doFFT() {
  const uint64_t p = points_;
  resolution_ = 1.0 / (timeBase_ * static_cast<double>(p) * static_cast<double>(interval_));
  if (windowValues_.size() != p) {
    // The coefficients are copied once per length, so that the loops below
    // read an array instead of calling the window for every sample.
    const std::shared_ptr<FftWindow> window = windows_.get(window_, p);
    windowGain_ = window->coherentGain();
    windowNenbw_ = window->noiseEquivalentBandwidth();
    windowValues_.resize(p);
    for (std::size_t k = 0; k < p; ++k) windowValues_[k] = window->value(k);
  }
  amplitudeScale_ = 1.0 / windowGain_ / static_cast<double>(p);
  nenbw_ = windowNenbw_;
  if (mode_ > phaseDerivative) OX_THROW(OXAPIException("Illegal mode setting for zoom FFT."));

  // The newest p samples, oldest first: before the ring is full they end at
  // its last value, afterwards just before the write position. They lie in
  // at most two runs of the buffer.
  const std::size_t size = samples_.size();
  const std::size_t start = size < fullLength_ ? size - p : (ring_ + size - p) % size;
  const std::size_t firstRun = std::min<std::size_t>(p, size - start);
  const auto forEach = [&](auto&& use) {
    const std::complex<double>* head = samples_.data() + start;
    for (std::size_t k = 0; k < firstRun; ++k) use(k, head[k]);
    const std::complex<double>* tail = samples_.data();
    for (std::size_t k = firstRun; k < p; ++k) use(k, tail[k - firstRun]);
  };
  const double* w = windowValues_.data();

  switch (mode_) {
    case complex: {
      complexFft_.resize(p);
      std::complex<double>* input = complexFft_.input();
      forEach([&](std::size_t k, const std::complex<double>& z) { input[k] = z * w[k]; });
      complexFft_.execute();
      break;
    }
    case amplitude:
    case frequency: {
      realFft_.resize(p);
      double* input = realFft_.input();
      if (mode_ == amplitude) {
        forEach([&](std::size_t k, const std::complex<double>& z) {
          input[k] = std::sqrt(z.real() * z.real() + z.imag() * z.imag()) * w[k];
        });
      } else {
        forEach([&](std::size_t k, const std::complex<double>& z) { input[k] = z.real() * w[k]; });
      }
      realFft_.execute();
      break;
    }
    default: {
      // Unwrapped from the oldest sample on, then the line through the
      // first and the last value removed, so that the input starts and ends
      // at 0.
      realFft_.resize(p);
      double* input = realFft_.input();
      forEach(
          [&](std::size_t k, const std::complex<double>& z) { input[k] = std::atan2(z.imag(), z.real()); });
      double previous = input[0];
      double correction = 0.0;
      for (std::size_t k = 0; k < p; ++k) {
        const double h = input[k];
        const double d = h - previous;
        if (d < -kPi) correction += kTwoPi;
        if (d > kPi) correction -= kTwoPi;
        input[k] = h + correction;
        previous = h;
      }
      const double a = input[0];
      const double slope = p > 1 ? (input[p - 1] - a) / static_cast<double>(p - 1) : 0.0;
      for (std::size_t k = 0; k < p; ++k) {
        input[k] = (input[k] - slope * static_cast<double>(k) - a) * w[k];
      }
      realFft_.execute();
      break;
    }
  }
  fresh_ = false;
}

void BinaryFFT::fillSpectrum(CoreSpectrumWave& spectrum) {
  const uint64_t p = points_;
  const double offset = absolute_ ? demodFrequency_ : 0.0;
  const double rate = interval_ == 0 ? 0.0 : 1.0 / (static_cast<double>(interval_) * timeBase_);
  const bool isComplex = mode_ == complex;
  const uint64_t size = isComplex ? p - 1 : p / 2 + 1;
  const uint64_t bins = isComplex ? p / 2 : p / 2 + 1;
  // Every value of the five columns is written below, in index order: a
  // spectrum of another length (a fresh one above all) has them emptied and
  // appended to, rather than filled with NaN first and then overwritten.
  auto& columns = spectrum.signals();
  bool append = true;
  for (const char* name : kSpectrumColumns) {
    const auto found = columns.find(name);
    append = append && found != columns.end() && found->second.size() != size;
  }
  if (append) {
    for (const char* name : kSpectrumColumns) {
      auto& column = columns.find(name)->second;
      column.clear();
      column.reserve(static_cast<std::size_t>(size));
    }
  } else {
    spectrum.resize(size);
  }
  filterResponse_.update(timeConstant, order, resolution_, bins);
  std::vector<double>& grid = spectrum.getSignal("grid");
  std::vector<double>& filter = spectrum.getSignal("filter");
  std::vector<double>& x = spectrum.getSignal("x");
  std::vector<double>& y = spectrum.getSignal("y");
  std::vector<double>& r = spectrum.getSignal("r");
  const double scale = amplitudeScale_;
  const auto fill = [&](auto appending) {
    const auto put = [&](std::size_t j, const std::complex<double>& bin, double factor, double frequency,
                         std::size_t responseIndex) {
      const double re = bin.real() * factor;
      const double im = bin.imag() * factor;
      if constexpr (decltype(appending)::value) {
        x.push_back(re);
        y.push_back(im);
        r.push_back(std::sqrt(re * re + im * im));
        grid.push_back(frequency + offset);
        filter.push_back(filterResponse_.value(responseIndex));
      } else {
        x[j] = re;
        y[j] = im;
        r[j] = std::sqrt(re * re + im * im);
        grid[j] = frequency + offset;
        filter[j] = filterResponse_.value(responseIndex);
      }
    };
    if (isComplex) {
      const std::complex<double>* out = complexFft_.output();
      const uint64_t half = p / 2;
      // Negative frequencies first; the Nyquist bin is left out.
      for (uint64_t i = 0; i + 2 <= half; ++i) {
        put(i, out[half + 1 + i], scale,
            (static_cast<double>(i) - static_cast<double>(half) + 1.0) * resolution_, half - 1 - i);
      }
      for (uint64_t k = 0; k < half; ++k) {
        put(half - 1 + k, out[k], scale, static_cast<double>(k) * resolution_, k);
      }
    } else {
      const std::complex<double>* out = realFft_.output();
      for (uint64_t k = 0; k <= p / 2; ++k) {
        const double frequency = static_cast<double>(k) * resolution_;
        double factor = scale * (k == 0 ? 1.0 : 2.0);
        if (mode_ == phaseDerivative) factor *= frequency;
        put(k, out[k], factor, frequency, k);
      }
    }
  };
  if (append) {
    fill(std::true_type{});
    // The length in the header, and any other column.
    spectrum.resize(size);
  } else {
    fill(std::false_type{});
  }

  SpectrumWaveHeader& header = spectrum.header;
  header.timestamp = lastTimestamp_;
  header.flags = static_cast<uint8_t>((absolute_ ? 4 : 0) + (complete_ ? 8 : 0));
  header.waveType = 1;
  header.headerByte0 = static_cast<uint8_t>(mode_);
  header.headerByte1 = static_cast<uint8_t>(window_);
  header.headerValues[0] = DemodulatorFilter(order).tcToNepBandwidth(timeConstant);
  header.headerValues[1] = rate;
  header.headerValues[2] = demodFrequency_;
  header.headerValues[3] = resolution_;
  header.headerValues[4] = bins == 0 ? 0.0 : -20.0 * std::log10(filterResponse_.value(bins - 1));
  header.headerValues[5] = nenbw_;
  header.headerValues[6] = overlap_;
}

}  // namespace orvex::zoomfft
