#include "oxInterface/oxCore/signals/FftwPlan.hpp"

#include "utils/process/fork_locks.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace orvex {

std::mutex& fftwPlannerMutex(fftw_plan*) {
  static std::mutex& mutex = process::makeForkSafeMutex(process::ForkLockOrder::fftwPlanner);
  return mutex;
}

std::mutex& fftwPlannerMutex(fftwf_plan*) {
  static std::mutex& mutex = process::makeForkSafeMutex(process::ForkLockOrder::fftwPlanner);
  return mutex;
}

namespace {
// Registered at load, before any thread of the library runs.
[[maybe_unused]] const std::mutex& doublePlannerAtLoad = fftwPlannerMutex(static_cast<fftw_plan*>(nullptr));
[[maybe_unused]] const std::mutex& floatPlannerAtLoad = fftwPlannerMutex(static_cast<fftwf_plan*>(nullptr));
}  // namespace

namespace detail {

void destroyPlan(fftw_plan plan) { fftw_destroy_plan(plan); }
void destroyPlan(fftwf_plan plan) { fftwf_destroy_plan(plan); }
void executePlan(fftw_plan plan) { fftw_execute(plan); }
void executePlan(fftwf_plan plan) { fftwf_execute(plan); }

template <class T>
void FftwBuffer<T>::resize(std::size_t n) {
  if (n > capacity_) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
      throw std::length_error("FFT buffer too long");
    // FFTW's allocator reports exhaustion with null rather than throwing.
    T* grown = static_cast<T*>(fftw_malloc(n * sizeof(T)));
    if (grown == nullptr) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(static_cast<void*>(grown), data_, size_ * sizeof(T));
    fftw_free(data_);
    data_ = grown;
    capacity_ = n;
  }
  if (n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
  size_ = n;
}

template class FftwBuffer<double>;
template class FftwBuffer<std::complex<double>>;

}  // namespace detail

fftw_plan ComplexToComplexDoubleFft::createPlan(uint64_t n) {
  input_.resize(n);
  output_.resize(n);
  return fftw_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(input_.data()),
                          reinterpret_cast<fftw_complex*>(output_.data()), FFTW_FORWARD, FFTW_ESTIMATE);
}

fftw_plan RealToComplexDoubleFft::createPlan(uint64_t n) {
  input_.resize(n);
  output_.resize(n / 2 + 1);
  return fftw_plan_dft_r2c_1d(static_cast<int>(n), input_.data(),
                              reinterpret_cast<fftw_complex*>(output_.data()), FFTW_ESTIMATE);
}

fftwf_plan ComplexToComplexFloatFft::createPlan(uint64_t n) {
  input_.resize(n);
  output_.resize(n);
  return fftwf_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(input_.data()),
                           reinterpret_cast<fftwf_complex*>(output_.data()), FFTW_FORWARD, FFTW_ESTIMATE);
}

fftwf_plan RealToComplexFloatFft::createPlan(uint64_t n) {
  input_.resize(n);
  output_.resize(n / 2 + 1);
  return fftwf_plan_dft_r2c_1d(static_cast<int>(n), input_.data(),
                               reinterpret_cast<fftwf_complex*>(output_.data()), FFTW_ESTIMATE);
}

uint64_t floorPowerOfTwo(uint64_t n) noexcept {
  uint64_t v = uint64_t{1} << 24;
  while (v > n) v >>= 1;
  return v;
}

uint64_t halfFloorPowerOfTwo(uint64_t n) noexcept { return floorPowerOfTwo(n) / 2; }

void DemodFilterResponse::update(double timeConstant, uint64_t order, double binSpacing, uint64_t binCount) {
  if (computed_ && timeConstant == timeConstant_ && order == order_ && binSpacing == binSpacing_ &&
      binCount == binCount_) {
    return;
  }
  timeConstant_ = timeConstant;
  order_ = order;
  binSpacing_ = binSpacing;
  binCount_ = binCount;
  response_.assign(binCount, 0.0);
  const double angular = timeConstant * 6.283185307179586;
  const double exponent = -static_cast<double>(order);
  for (uint64_t i = 0; i < binCount; ++i) {
    const double x = std::abs(static_cast<double>(i) * binSpacing) * angular;
    // |(1 + jx)^-order| as exp(w log z): the modulus of exp(-order * log z).
    const double logModulus = std::log(std::hypot(1.0, x));
    const double argument = std::atan2(x, 1.0);
    const std::complex<double> power =
        std::exp(std::complex<double>(exponent * logModulus, exponent * argument));
    response_[i] = std::hypot(power.real(), power.imag());
  }
  computed_ = true;
}

}  // namespace orvex
