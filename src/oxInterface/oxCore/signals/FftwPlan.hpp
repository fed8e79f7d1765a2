#pragma once
// Forward FFTs of one length with the buffers their plan was made for. A plan
// is made once per length and reused for every block of that length; making
// and destroying plans is serialised per precision because FFTW's planner is
// not safe to call from several threads, while executing distinct plans is.

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orvex {

// Plan creation and destruction of each precision.
std::mutex& fftwPlannerMutex(fftw_plan*);
std::mutex& fftwPlannerMutex(fftwf_plan*);

namespace detail {
void destroyPlan(fftw_plan plan);
void destroyPlan(fftwf_plan plan);
void executePlan(fftw_plan plan);
void executePlan(fftwf_plan plan);

// A growable array in FFTW's aligned memory: growing appends zeros,
// shrinking keeps the capacity.
template <class T>
class FftwBuffer {
 public:
  FftwBuffer() = default;
  FftwBuffer(const FftwBuffer&) = delete;
  FftwBuffer& operator=(const FftwBuffer&) = delete;
  ~FftwBuffer() { fftw_free(data_); }

  void resize(std::size_t n);
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

extern template class FftwBuffer<double>;
extern template class FftwBuffer<std::complex<double>>;
}  // namespace detail

template <class PlanHandle>
class FftwPlan {
 public:
  FftwPlan() = default;
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;

  // Ready for transforms of length n; nothing happens when the length is the
  // current one. A plan FFTW refuses leaves the object empty.
  void resize(uint64_t n) {
    if (n == size_) return;
    std::lock_guard<std::mutex> lock(fftwPlannerMutex(static_cast<PlanHandle*>(nullptr)));
    releasePlan();
    plan_ = createPlan(n);
    if (plan_ != nullptr) size_ = n;
  }
  // Runs the plan on the buffers; skipped while there is none.
  void execute() {
    if (size_ != 0) detail::executePlan(plan_);
  }
  uint64_t size() const noexcept { return size_; }

 protected:
  ~FftwPlan() {
    std::lock_guard<std::mutex> lock(fftwPlannerMutex(static_cast<PlanHandle*>(nullptr)));
    releasePlan();
  }
  // Sizes the buffers for n and plans on them; called under the lock.
  virtual PlanHandle createPlan(uint64_t n) = 0;

 private:
  void releasePlan() {
    if (size_ != 0) detail::destroyPlan(plan_);
    size_ = 0;
    plan_ = nullptr;
  }

  uint64_t size_ = 0;
  PlanHandle plan_ = nullptr;
};

class ComplexToComplexDoubleFft final : public FftwPlan<fftw_plan> {
 public:
  ~ComplexToComplexDoubleFft() = default;
  void setInput(std::size_t i, double re, double im) noexcept { input_[i] = {re, im}; }
  std::complex<double>* input() noexcept { return input_.data(); }
  const std::complex<double>* output() const noexcept { return output_.data(); }

 private:
  fftw_plan createPlan(uint64_t n) override;
  detail::FftwBuffer<std::complex<double>> input_;
  detail::FftwBuffer<std::complex<double>> output_;
};

class RealToComplexDoubleFft final : public FftwPlan<fftw_plan> {
 public:
  ~RealToComplexDoubleFft() = default;
  void setInput(std::size_t i, double x) noexcept { input_[i] = x; }
  double* input() noexcept { return input_.data(); }
  const std::complex<double>* output() const noexcept { return output_.data(); }
  std::size_t inputSize() const noexcept { return input_.size(); }
  std::size_t outputSize() const noexcept { return output_.size(); }

 private:
  fftw_plan createPlan(uint64_t n) override;
  detail::FftwBuffer<double> input_;
  detail::FftwBuffer<std::complex<double>> output_;
};

class ComplexToComplexFloatFft final : public FftwPlan<fftwf_plan> {
 public:
  ~ComplexToComplexFloatFft() = default;
  void setInput(std::size_t i, float re, float im) noexcept { input_[i] = {re, im}; }
  float magnitude(std::size_t i) const noexcept { return std::abs(output_[i]); }
  const std::complex<float>* output() const noexcept { return output_.data(); }

 private:
  fftwf_plan createPlan(uint64_t n) override;
  std::vector<std::complex<float>> input_;
  std::vector<std::complex<float>> output_;
};

class RealToComplexFloatFft final : public FftwPlan<fftwf_plan> {
 public:
  ~RealToComplexFloatFft() = default;
  void setInput(std::size_t i, float x) noexcept { input_[i] = x; }
  // The single-sided amplitude: every bin but bin 0 doubled.
  float magnitude(std::size_t i) const noexcept {
    const float m = std::abs(output_[i]);
    return i == 0 ? m : 2.0f * m;
  }
  const std::complex<float>* output() const noexcept { return output_.data(); }
  std::size_t outputSize() const noexcept { return output_.size(); }

 private:
  fftwf_plan createPlan(uint64_t n) override;
  std::vector<float> input_;
  std::vector<std::complex<float>> output_;
};

// The largest power of two not above n, at most 2^24; 0 for 0.
uint64_t floorPowerOfTwo(uint64_t n) noexcept;
// Half of floorPowerOfTwo: 0 below 2, at most 2^23.
uint64_t halfFloorPowerOfTwo(uint64_t n) noexcept;

// The magnitude response of an n-th order RC low-pass (a demodulator's
// filter) on the bins of a spectrum, recomputed only when a parameter changes.
class DemodFilterResponse {
 public:
  void update(double timeConstant, uint64_t order, double binSpacing, uint64_t binCount);
  double value(std::size_t i) const noexcept { return response_[i]; }
  const std::vector<double>& response() const noexcept { return response_; }

 private:
  double timeConstant_ = 0.0;
  uint64_t order_ = 1;
  double binSpacing_ = 1.0;
  uint64_t binCount_ = 1;
  bool computed_ = false;
  std::vector<double> response_;
};

}  // namespace orvex
