/*
 * Converts a transfer function into matrices A, B, C and D, then integrates the resulting linear
 * system to obtain its step response. The constructor normalises the coefficients and fills the
 * matrices. simulate copies A and B into a right-hand side and a Jacobian, which the implicit
 * Rosenbrock stepper calls at each step, and afterwards maps the stored states to outputs through
 * C and D.
 */
#include "oxControlSystems/StateSpace.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/numeric/odeint/stepper/rosenbrock4.hpp>
#include <boost/numeric/ublas/matrix_proxy.hpp>
#include <boost/numeric/ublas/operation.hpp>

#include <functional>
#include <stdexcept>

namespace orvex::control {

namespace ublas = boost::numeric::ublas;
using logging::Severity;

StateSpace::StateSpace(const TransferFn& t) {
  if (t.num.size() > t.den.size())
    OX_THROW(std::length_error("State space: the numerator is longer than the denominator."));
  D = Matrix(1, 1, 0.0);
  if (t.den.empty()) {
    // The zero function: no states and no feed-through.
    A = Matrix(0, 0);
    B = Matrix(0, 1);
    C = Matrix(1, 0);
    return;
  }
  const std::size_t n = t.den.size() - 1;
  A = Matrix(n, n, 0.0);
  B = Matrix(n, 1, 0.0);
  C = Matrix(1, n, 0.0);

  const double a0 = t.den[0];
  // Leading zeros bring the numerator to the denominator's length, so b[i] and den[i] belong to
  // the same power. The length check above keeps this size difference from wrapping around.
  std::vector<double> b(t.den.size() - t.num.size(), 0.0);
  b.insert(b.end(), t.num.begin(), t.num.end());
  for (double& c : b) c /= a0;
  D(0, 0) = b[0];
  if (n == 0) return;

  // Dividing out the feed-through leaves a strictly proper remainder for C. For (2s + 3)/(s + 4),
  // D = 2, A = -4 and C = 3 - 4*2 = -5.
  for (std::size_t i = 1; i <= n; ++i) {
    const double ai = t.den[i] / a0;
    A(0, i - 1) = -ai;
    C(0, i - 1) = b[i] - ai * b[0];
  }
  for (std::size_t i = 1; i < n; ++i) A(i, i - 1) = 1.0;
  B(0, 0) = 1.0;
  delay = t.properties.delay;
  sampleTime = t.properties.sampleTime;
}

void StateSpaceSystem::operator()(const StateVector& x, StateVector& dxdt, double /*t*/) const {
  // The exception passes through the stepper and simulate, so a stopped run returns no partial
  // response.
  if (stopFlag != nullptr && stopFlag->load(std::memory_order_acquire)) OX_THROW(OXInterruptException());
  ublas::noalias(dxdt) = ublas::prod(matrix, x) + input;
}

void StateSpaceJacobian::operator()(const StateVector& /*x*/, Matrix& jacobian, double /*t*/,
                                    StateVector& dfdt) const {
  // A fresh copy is needed each time because the stepper factorises this matrix in place.
  jacobian = matrix;
  dfdt = ublas::zero_vector<double>(matrix.size1());
}

std::vector<std::pair<double, double>> StateSpace::simulate(uint64_t pointCount,
                                                            const std::atomic<bool>* stopFlag,
                                                            double startTime, double endTime,
                                                            double initialValue) const {
  if (pointCount < 2) {
    OX_LOG(Severity::warning) << "At least two time points needed to integrate state space..";
    return {};
  }
  const double dt = (endTime - startTime) / static_cast<double>(pointCount - 1);
  const std::size_t n = A.size1();

  StateSpaceSystem system{A, StateVector(n), stopFlag};
  for (std::size_t i = 0; i < n; ++i) system.input(i) = B(i, 0);
  const StateSpaceJacobian jacobian{A};

  std::vector<StateVector> states;
  states.reserve(pointCount);
  StateVector x(n, initialValue);
  boost::numeric::odeint::rosenbrock4<double> stepper;
  StateVector error(n);
  for (uint64_t k = 0; k + 1 < pointCount; ++k) {
    // Saved before stepping, so states[k] belongs to grid point k; the push after the loop adds
    // the end point.
    states.push_back(x);
    if (n == 0) {
      // Nothing to integrate, but the (empty) right-hand side is still
      // evaluated once per step, so that a stop request ends the run.
      system(x, error, 0.0);
      continue;
    }
    // Computed from k rather than summed, so rounding errors do not build up.
    const double t = static_cast<double>(k) * dt + startTime;
    stepper.do_step(std::make_pair(std::cref(system), std::cref(jacobian)), x, t, dt, error);
  }
  states.push_back(x);

  // The step input is 1 from startTime on, so the feed-through adds D.
  const double d = D(0, 0);
  std::vector<std::pair<double, double>> response;
  response.reserve(pointCount);
  for (uint64_t k = 0; k < pointCount; ++k) {
    const StateVector& state = states[k];
    double y = d;
    for (std::size_t i = 0; i < n; ++i) y += C(0, i) * state(i);
    response.emplace_back(static_cast<double>(k) * dt + startTime, y);
  }
  return response;
}

}  // namespace orvex::control
