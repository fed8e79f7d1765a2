#pragma once
// A whole gain fit as advising runs it (first guess, simplex search to
// convergence), counting the cost evaluations and the search's iterations.

#include "modules/pid-advisor/nelder_mead.hpp"
#include "modules/pid-advisor/pid_fit.hpp"

#include <vector>

namespace orvex::pidadvisor {

struct FitCounts {
  double evaluations = 0.0;
  double iterations = 0.0;
};

inline std::vector<double> countedFit(const PidDeviceRecord& device, const PidAdvisorSettings& settings,
                                      FitCounts& counts) {
  PidFit fit(device, settings, nullptr, true);
  fit.initialGuess();
  PidFit cost = fit;
  Simplex simplex;
  // The search evaluates vertex 0 first in every iteration.
  auto counted = [&](const std::vector<double>& x) {
    counts.evaluations += 1.0;
    if (!simplex.empty() && &x == &simplex.front()) counts.iterations += 1.0;
    return cost(x);
  };
  return nelderMead(counted, fit.startVector(), simplex, 100000, {}, 2.220446049250313e-08);
}

}  // namespace orvex::pidadvisor
