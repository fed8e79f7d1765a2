#include "oxInterface/oxCore/signals/FftWindow.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <cmath>

namespace orvex {
namespace {

// 2 pi k, for the k-th cosine term.
constexpr double kTwoPi[] = {6.283185307179586, 12.566370614359172, 18.84955592153876, 25.132741228718345};
constexpr double kHalfPi = 1.5707963267948966;

// The k-th cosine term of coefficient i; the index times the constant first.
double term(int k, double i, double d) { return std::cos((i * kTwoPi[k - 1]) * d); }

double cosine(double i, double d) { return std::cos((i * kHalfPi) * d); }

}  // namespace

#define OX_FFT_WINDOW_CONSTANTS(Name, gain, nenbw, number)        \
  double Name::coherentGain() const { return gain; }              \
  double Name::noiseEquivalentBandwidth() const { return nenbw; } \
  uint64_t Name::type() const { return number; }

HannWindow::HannWindow(uint64_t n)
    : BasicFftWindow(n, [](double i, double d) { return (1.0 - term(1, i, d)) * 0.5; }) {}
OX_FFT_WINDOW_CONSTANTS(HannWindow, 0.5, 1.5, 1)

HammingWindow::HammingWindow(uint64_t n)
    : BasicFftWindow(n, [](double i, double d) { return 0.54 + term(1, i, d) * (0.54 - 1.0); }) {}
OX_FFT_WINDOW_CONSTANTS(HammingWindow, 0.54, 1.36282579, 2)

BlackmanHarrisWindow::BlackmanHarrisWindow(uint64_t n)
    : BasicFftWindow(n, [](double i, double d) {
        return 0.35875 - 0.48829 * term(1, i, d) + 0.14128 * term(2, i, d) - 0.01168 * term(3, i, d);
      }) {}
OX_FFT_WINDOW_CONSTANTS(BlackmanHarrisWindow, 0.35875, 2.00435295, 3)

FlatTopWindow::FlatTopWindow(uint64_t n)
    : BasicFftWindow(n, [](double i, double d) {
        return 0.21557895 - 0.41663158 * term(1, i, d) + 0.277263158 * term(2, i, d) -
               0.083578947 * term(3, i, d) + 0.006947368 * term(4, i, d);
      }) {}
OX_FFT_WINDOW_CONSTANTS(FlatTopWindow, 0.21557895, 3.77024645, 4)

ExponentialWindow::ExponentialWindow(uint64_t n)
    : BasicFftWindow(n, [](double i, double d) { return std::exp(i * d); }) {}
OX_FFT_WINDOW_CONSTANTS(ExponentialWindow, 1.71828183, 1.08197671, 16)

CosineWindow::CosineWindow(uint64_t n) : BasicFftWindow(n, cosine) {}
OX_FFT_WINDOW_CONSTANTS(CosineWindow, 0.63661977, 1.23370055, 17)

CosineSquareWindow::CosineSquareWindow(uint64_t n)
    : BasicFftWindow(n, [](double i, double d) {
        const double c = cosine(i, d);
        return c * c;
      }) {}
OX_FFT_WINDOW_CONSTANTS(CosineSquareWindow, 0.5, 1.5, 18)

#undef OX_FFT_WINDOW_CONSTANTS

std::unique_ptr<FftWindow> makeFftWindow(uint32_t number, uint64_t length) {
  switch (number) {
    case 0:
      return std::make_unique<RectangularWindow>(length);
    case 1:
      return std::make_unique<HannWindow>(length);
    case 2:
      return std::make_unique<HammingWindow>(length);
    case 3:
      return std::make_unique<BlackmanHarrisWindow>(length);
    case 4:
      return std::make_unique<FlatTopWindow>(length);
    case 16:
      return std::make_unique<ExponentialWindow>(length);
    case 17:
      return std::make_unique<CosineWindow>(length);
    case 18:
      return std::make_unique<CosineSquareWindow>(length);
    default:
      OX_THROW(OXAPIException("Unknown FFT window function."));
  }
}

std::shared_ptr<FftWindow> FftWindowCache::get(int32_t number, uint64_t length) {
  const Key key(number, length);
  const auto found = windows_.find(key);
  if (found != windows_.end()) return found->second;
  if (order_.size() >= kCapacity) {
    windows_.erase(order_.front());
    order_.pop_front();
  }
  std::shared_ptr<FftWindow> window = makeFftWindow(static_cast<uint32_t>(number), length);
  windows_.emplace(key, window);
  order_.push_back(key);
  return window;
}

}  // namespace orvex
