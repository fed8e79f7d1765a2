#pragma once
// The windows a block of samples is multiplied by before its FFT, each with
// the two constants that scale a spectrum: the coherent gain and the
// equivalent noise bandwidth (in bins). Numbered as the modules' window
// parameters number them.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace orvex {

class FftWindow {
 public:
  virtual ~FftWindow() = default;
  // Coefficient i, for i below size().
  virtual double value(std::size_t i) const = 0;
  // The window's mean in the limit of many points.
  virtual double coherentGain() const = 0;
  // Mean of squares over square of mean, in the same limit.
  virtual double noiseEquivalentBandwidth() const = 0;
  virtual uint64_t size() const = 0;
  virtual uint64_t type() const = 0;
};

class RectangularWindow final : public FftWindow {
 public:
  explicit RectangularWindow(uint64_t size) : size_(size) {}
  double value(std::size_t) const override { return 1.0; }
  double coherentGain() const override { return 1.0; }
  double noiseEquivalentBandwidth() const override { return 1.0; }
  uint64_t size() const override { return size_; }
  uint64_t type() const override { return 0; }

 private:
  uint64_t size_;
};

// Windows with their coefficients computed once.
class BasicFftWindow : public FftWindow {
 public:
  double value(std::size_t i) const override { return coefficients_[i]; }
  uint64_t size() const override { return coefficients_.size(); }

 protected:
  // Coefficient i = coefficient(i * 1.0, step) for the N indices.
  template <class Formula>
  BasicFftWindow(uint64_t n, Formula coefficient)
      : step_(n >= 2 ? 1.0 / static_cast<double>(n - 1) : 1.0), coefficients_(n, 0.0) {
    for (std::size_t i = 0; i < coefficients_.size(); ++i)
      coefficients_[i] = coefficient(static_cast<double>(i), step_);
  }

 private:
  double step_;
  std::vector<double> coefficients_;
};

#define OX_FFT_WINDOW(Name)                           \
  class Name final : public BasicFftWindow {          \
   public:                                            \
    explicit Name(uint64_t n);                        \
    double coherentGain() const override;             \
    double noiseEquivalentBandwidth() const override; \
    uint64_t type() const override;                   \
  }
OX_FFT_WINDOW(HannWindow);
OX_FFT_WINDOW(HammingWindow);
OX_FFT_WINDOW(BlackmanHarrisWindow);
OX_FFT_WINDOW(FlatTopWindow);
OX_FFT_WINDOW(ExponentialWindow);
OX_FFT_WINDOW(CosineWindow);
OX_FFT_WINDOW(CosineSquareWindow);
#undef OX_FFT_WINDOW

// 0 rectangular, 1 Hann, 2 Hamming, 3 Blackman-Harris, 4 flat top,
// 16 exponential, 17 cosine, 18 cosine squared; any other number throws
// OXAPIException "Unknown FFT window function.".
std::unique_ptr<FftWindow> makeFftWindow(uint32_t number, uint64_t length);

// The last ten windows made, by number and length, for one user.
class FftWindowCache {
 public:
  static constexpr std::size_t kCapacity = 10;
  std::shared_ptr<FftWindow> get(int32_t number, uint64_t length);
  std::size_t size() const noexcept { return windows_.size(); }

 private:
  using Key = std::pair<int32_t, uint64_t>;
  std::map<Key, std::shared_ptr<FftWindow>> windows_;
  std::list<Key> order_;  // oldest first
};

}  // namespace orvex
