#pragma once
// State-space model of a transfer function in controllable canonical form and
// its response to a unit step on an even time grid.

// uBLAS's debug checks re-verify every LU solve with a tolerance and throw on
// ill-conditioned (but usable) matrices; they are off wherever the model is
// seen, so that every translation unit agrees on the inline functions.
#ifndef BOOST_UBLAS_NDEBUG
#define BOOST_UBLAS_NDEBUG 1
#endif

#include "oxControlSystems/TransferFn.hpp"

#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvex::control {

using Matrix = boost::numeric::ublas::matrix<double>;
using StateVector = boost::numeric::ublas::vector<double>;

// x' = A*x + B*u, y = C*x + D*u for a single input and output. Built once,
// then only read: several threads may simulate one model at a time.
class StateSpace {
 public:
  // Controllable canonical form of t. The leading denominator coefficient must
  // not be 0 (not checked). A numerator longer than the denominator throws
  // std::length_error. A constant function has no states, only D; the zero
  // function (empty vectors) has D = 0.
  explicit StateSpace(const TransferFn& t);

  // Response y = C*x + D to a unit step applied at startTime, from every state
  // at initialValue, on pointCount even grid points from startTime to endTime,
  // one fixed Rosenbrock step per interval. Fewer than two points give an
  // empty result and a warning. When *stopFlag becomes true the integration
  // ends with OXInterruptException; stopFlag may be null.
  std::vector<std::pair<double, double>> simulate(uint64_t pointCount, const std::atomic<bool>* stopFlag,
                                                  double startTime, double endTime,
                                                  double initialValue) const;

  Matrix A;
  Matrix B;
  Matrix C;
  Matrix D;
  // Copied from the transfer function; the simulation integrates the
  // continuous model and ignores both.
  double delay = 0.0;
  double sampleTime = 0.0;
};

// Right-hand side x' = M*x + b of the integrated system; it reads the stop
// flag before every evaluation.
struct StateSpaceSystem {
  Matrix matrix;
  StateVector input;
  const std::atomic<bool>* stopFlag = nullptr;

  void operator()(const StateVector& x, StateVector& dxdt, double t) const;
};

// The constant Jacobian M of StateSpaceSystem, with no explicit time term.
struct StateSpaceJacobian {
  Matrix matrix;

  void operator()(const StateVector& x, Matrix& jacobian, double t, StateVector& dfdt) const;
};

}  // namespace orvex::control
