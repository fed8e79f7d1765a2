#pragma once
// Downhill simplex search (Nelder and Mead: reflection 1, expansion 2,
// contraction and shrink 1/2) for the PID gains. The cost is a model fit or a
// measurement on the instrument; the search evaluates every vertex in every
// iteration, so a measured cost is measured afresh each time.

#include "logging/logging.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace orvex::pidadvisor {

using SimplexPoint = std::vector<double>;
using Simplex = std::vector<SimplexPoint>;

// Minimises cost from start and returns the best vertex of the last
// iteration. An empty simplex is built from start (each component in turn
// raised by 5 %, then start itself) and holds the final simplex afterwards;
// a given one is used as it is. Progress values up to 1 go to progress when
// it is set. Exceptions of the cost leave the search unchanged.
template <typename Cost>
SimplexPoint nelderMead(Cost& cost, const SimplexPoint& start, Simplex& simplex, uint64_t iterationLimit,
                        const std::function<void(double)>& progress, double tolerance) {
  const std::size_t n = start.size();
  SimplexPoint previousSum(n, 0.0);
  if (simplex.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      SimplexPoint vertex = start;
      vertex[i] += start[i] / 20.0;
      simplex.push_back(std::move(vertex));
    }
    simplex.push_back(start);
    for (std::size_t i = 0; i < n; ++i) previousSum[i] = static_cast<double>(n + 1) * start[i];
  }
  const auto dimension = static_cast<double>(n);
  std::size_t best = 0;
  double firstMeasure = 0.0;
  double smallestMeasure = std::numeric_limits<double>::infinity();
  uint64_t iteration = 0;
  bool converged = false;
  std::vector<double> costs(simplex.size());

  auto moved = [n](const SimplexPoint& from, const SimplexPoint& to, double factor) {
    SimplexPoint p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = from[i] + factor * (to[i] - from[i]);
    return p;
  };

  while (iteration < iterationLimit) {
    for (std::size_t v = 0; v < simplex.size(); ++v) costs[v] = cost(simplex[v]);
    best = 0;
    std::size_t worst = 0;
    for (std::size_t v = 1; v < simplex.size(); ++v) {
      if (costs[v] < costs[best]) best = v;
      if (costs[v] > costs[worst]) worst = v;
    }
    std::size_t second = best;
    for (std::size_t v = 0; v < simplex.size(); ++v)
      if (costs[v] < costs[worst] && costs[v] > costs[second]) second = v;

    SimplexPoint centroid(n, 0.0);
    SimplexPoint sum(n, 0.0);
    for (std::size_t v = 0; v < simplex.size(); ++v)
      for (std::size_t i = 0; i < n; ++i) {
        sum[i] += simplex[v][i];
        if (v != worst) centroid[i] += simplex[v][i];
      }
    for (double& c : centroid) c /= dimension;

    double measure = 0.0;
    for (std::size_t i = 0; i < n; ++i) measure += std::abs(previousSum[i] - sum[i]);
    previousSum = sum;

    if (progress) {
      if (firstMeasure == 0.0) firstMeasure = measure;
      if (!(measure > smallestMeasure)) {
        const double floor = std::log(dimension * tolerance);
        const double r = (std::log(measure) - floor) / (std::log(firstMeasure) - floor);
        progress(std::min(1.0, 1.0 - r));
        smallestMeasure = measure;
      }
    }
    if (measure / dimension < tolerance) {
      converged = true;
      break;
    }

    const SimplexPoint reflected = moved(centroid, simplex[worst], -1.0);
    const double fr = cost(reflected);
    if (costs[best] <= fr && fr <= costs[second]) {
      simplex[worst] = reflected;
    } else if (fr < costs[best]) {
      SimplexPoint expanded = moved(reflected, centroid, -1.0);
      simplex[worst] = cost(expanded) < fr ? std::move(expanded) : reflected;
    } else {
      SimplexPoint contracted = moved(centroid, simplex[worst], 0.5);
      if (cost(contracted) < costs[worst]) {
        simplex[worst] = std::move(contracted);
      } else {
        for (std::size_t v = 0; v < simplex.size(); ++v)
          if (v != best) simplex[v] = moved(simplex[best], simplex[v], 0.5);
      }
    }
    ++iteration;
  }
  if (!converged)
    OX_LOG(logging::Severity::warning) << "Iteration limit achieves, result may not be optimal.";
  return simplex.empty() ? SimplexPoint{} : simplex[best];
}

}  // namespace orvex::pidadvisor
