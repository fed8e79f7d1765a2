#pragma once
// Reading one channel of a scope segment as floats, and reading it between
// its samples: the moving average aligns every record to its trigger by
// evaluating the channel at k + f for a fixed f in (-0.5, 0.5], linearly or
// with a shape-preserving cubic (PCHIP) on unit spacing. Both extrapolate
// the first or last interval at the ends.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orvex::scope {

// Sample k of one channel: its samples lie `stride` values apart.
template <class T>
struct ScopeChannelReader {
  const T* data;
  std::size_t stride;
  std::size_t count;
  float operator[](std::size_t k) const noexcept { return static_cast<float>(data[k * stride]); }
};

inline int pchipSign(float x) noexcept { return x > 0.0f ? 1 : (x < 0.0f ? -1 : 0); }

// The end derivative from the end slope and its neighbour.
inline float pchipEndDerivative(float end, float next) noexcept {
  float d = (3.0f * end - next) / 2.0f;
  if (pchipSign(d) != pchipSign(end)) {
    d = 0.0f;
  } else if (pchipSign(end) != pchipSign(next) && std::fabs(d) > std::fabs(3.0f * end)) {
    d = 3.0f * end;
  }
  return d;
}

// The interval of position k + f and the position's offset in it.
inline std::size_t resampleInterval(std::size_t k, float f, std::size_t count, float& t) noexcept {
  std::size_t i = f < 0.0f ? (k == 0 ? 0 : k - 1) : k;
  if (i > count - 2) i = count - 2;
  t = static_cast<float>(static_cast<double>(k) - static_cast<double>(i)) + f;
  return i;
}

// y at k + f, straight between neighbours; needs two samples.
template <class T>
class LinearResampler {
 public:
  LinearResampler(ScopeChannelReader<T> y, float f) : y_(y), f_(f) {}
  float operator()(std::size_t k) const noexcept {
    float t = 0.0f;
    const std::size_t i = resampleInterval(k, f_, y_.count, t);
    const float a = y_[i];
    return a + (y_[i + 1] - a) * t;
  }
  // out[k] = y(k + f) * scale + offset for k below `count`. Between the
  // ends every position lies in the interval k (f >= 0) or k - 1 (f < 0) at
  // one offset, which lets the loop run on vectors.
  void fill(float* out, std::size_t count, float scale, float offset) const noexcept {
    const std::size_t n = y_.count;
    const std::size_t shift = f_ < 0.0f ? 1 : 0;
    const float t = f_ < 0.0f ? 1.0f + f_ : f_;
    const std::size_t begin = shift;
    const std::size_t end = std::min(count, n - 1 + shift);
    for (std::size_t k = 0; k < std::min(begin, count); ++k) out[k] = (*this)(k)*scale + offset;
    for (std::size_t k = begin; k < end; ++k) {
      const float a = y_[k - shift];
      out[k] = (a + (y_[k - shift + 1] - a) * t) * scale + offset;
    }
    for (std::size_t k = std::max(begin, end); k < count; ++k) out[k] = (*this)(k)*scale + offset;
  }

 private:
  ScopeChannelReader<T> y_;
  float f_;
};

// y at k + f for k = 0, 1, 2, ... in turn: the derivatives of an interval
// are formed when the walk reaches it. Needs two samples; with only two both
// derivatives are the one slope, which makes the curve a line.
template <class T>
class PchipResampler {
 public:
  PchipResampler(ScopeChannelReader<T> y, float f) : y_(y), f_(f) {}

  float operator()(std::size_t k) noexcept {
    float t = 0.0f;
    const std::size_t i = resampleInterval(k, f_, y_.count, t);
    if (i != interval_) moveTo(i);
    return cubic(y_[i], y_[i + 1] - y_[i], left_, right_, t);
  }
  // out[k] = y(k + f) * scale + offset for k below `count`, as operator()
  // gives it; between the ends the slopes and their reciprocals are each
  // formed once, as the walk passes them.
  void fill(float* out, std::size_t count, float scale, float offset) noexcept {
    const std::size_t n = y_.count;
    const std::size_t shift = f_ < 0.0f ? 1 : 0;
    const std::size_t begin = n < 4 ? count : std::min(shift, count);
    const std::size_t end = n < 4 ? count : std::min(count, n - 1 + shift);
    std::size_t k = 0;
    for (; k < begin; ++k) out[k] = (*this)(k)*scale + offset;
    if (k < end) {
      const float t = f_ < 0.0f ? 1.0f + f_ : f_;
      std::size_t i = k - shift;
      float left = derivative(i);
      float slopeHere = slope(i);
      float reciprocalHere = 1.0f / slopeHere;
      for (; k < end; ++k, ++i) {
        float right;
        float slopeNext = 0.0f;
        float reciprocalNext = 0.0f;
        if (i + 2 < n) {
          slopeNext = slope(i + 1);
          reciprocalNext = 1.0f / slopeNext;
          right =
              pchipSign(slopeHere) != pchipSign(slopeNext) ? 0.0f : 2.0f / (reciprocalHere + reciprocalNext);
        } else {
          right = derivative(i + 1);
        }
        out[k] = cubic(y_[i], slopeHere, left, right, t) * scale + offset;
        left = right;
        slopeHere = slopeNext;
        reciprocalHere = reciprocalNext;
      }
    }
    for (; k < count; ++k) out[k] = (*this)(k)*scale + offset;
  }

 private:
  static float cubic(float a, float delta, float d0, float d1, float t) noexcept {
    return a + d0 * t + (3.0f * delta - 2.0f * d0 - d1) * t * t + (d0 + d1 - 2.0f * delta) * t * t * t;
  }
  float slope(std::size_t i) const noexcept { return y_[i + 1] - y_[i]; }
  // The derivative at sample m.
  float derivative(std::size_t m) const noexcept {
    const std::size_t n = y_.count;
    if (n == 2) return slope(0);
    if (m == 0) return pchipEndDerivative(slope(0), slope(1));
    if (m == n - 1) return pchipEndDerivative(slope(n - 2), slope(n - 3));
    const float before = slope(m - 1);
    const float after = slope(m);
    if (pchipSign(before) != pchipSign(after)) return 0.0f;
    return 2.0f / (1.0f / before + 1.0f / after);
  }
  void moveTo(std::size_t i) noexcept {
    left_ = (interval_ != kNone && i == interval_ + 1) ? right_ : derivative(i);
    right_ = derivative(i + 1);
    interval_ = i;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  ScopeChannelReader<T> y_;
  float f_;
  std::size_t interval_ = kNone;
  float left_ = 0.0f;
  float right_ = 0.0f;
};

}  // namespace orvex::scope
