/*
 * Designs a PI loop filter for a target bandwidth and demodulator order. A fitted table gives the
 * demodulator bandwidth, which sets the controller rate; both fix the plant of oscillator, delay
 * and demodulator stages. The proportional gain then comes from the frequency where the plant
 * alone has the wanted phase, and the integral gain is raised as far as the phase margin allows,
 * first in coarse and then in fine steps. Each stage uses the results of the one before, so their
 * order matters. The design reads and writes one working copy and keeps no other state.
 */
#include "modules/pll-advisor/pll_gain_design.hpp"

#include "logging/logging.hpp"
#include "oxControlSystems/TransferFn.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace orvex::plladvisor {

using logging::Severity;

namespace {

constexpr double kPi = 3.141592653589793;

// Made at load and never destroyed: the library's threads may still read it
// as the process exits.
// clang-format off
const std::vector<PllDemodBandwidthRow>& kDemodBandwidthFit = *new const std::vector<PllDemodBandwidthRow>{
    {1, 183.6999, 263.5917, 0, 1.421575, 0},
    {1, 940.4364, 1417.387, 3.973522e-05, 1.462177, -2.136208},
    {1, 6543.147, 10645.75, 3.268153e-05, 1.410311, 41.65317},
    {1, 14786.27, 27049.14, 2.847526e-05, 1.389166, 288.0282},
    {1, 37645.81, 106922.4, 7.034468e-05, -0.2434331, 15675.86},
    {1, 51827.79, 236741, 0.0003156288, -19.1939, 382849.9},
    {1, 60766.37, 471459.7, 0.001640168, -158.7185, 4057946},
    {1, 65439.58, 804194.3, 0.005325029, -600.3738, 17290350},
    {2, 559.5925, 907.1196, 0, 1.629959, 0},
    {2, 785.2381, 1308.37, -0.001046815, 3.108542, -485.6322},
    {2, 21632.89, 45005.39, 2.563451e-05, 1.534464, 124.1615},
    {2, 27917.47, 63069.69, 2.661814e-05, 1.48659, 845.1678},
    {2, 52712.13, 206215.2, 0.000116673, -3.72884, 77126.45},
    {2, 65085.82, 415397.3, 0.0006599811, -61.07746, 1592957},
    {2, 73353.68, 820332.4, 0.002841668, -344.3729, 10790310},
    {3, 97.02669, 172.5277, 0, 1.763842, 0},
    {3, 1892.343, 3419.477, 1.496898e-05, 1.774529, 2.246274},
    {3, 19814.07, 44191.2, 2.45658e-05, 1.732308, 100.1325},
    {3, 40666.35, 127279, 6.59961e-05, -0.03160975, 19226.06},
    {3, 57121.05, 269019.4, 0.0002199271, -12.95668, 291045.4},
    {3, 68008.85, 495114.6, 0.0008643345, -87.4384, 2443877},
    {3, 74559.84, 815082.8, 0.002420797, -296.2948, 9449285},
    {4, 226.2468, 433.8571, 0, 1.908153, 0},
    {4, 1973.597, 3829.597, 6.897579e-06, 1.923558, 2.547241},
    {4, 15281.8, 34495.38, 2.402676e-05, 1.883812, 54.45345},
    {4, 39584.14, 127882.1, 5.69247e-05, 0.6937186, 10887.96},
    {4, 57318.62, 276464.6, 0.0001944767, -10.53299, 240582.2},
    {4, 69978.92, 538135.7, 0.0007899987, -80.07643, 2271344},
    {4, 75952.25, 808051.6, 0.001679754, -199.9417, 6304001},
    {5, 1696.669, 3419.528, 0, 2.005585, 0},
    {5, 18879.82, 45647.31, 2.468903e-05, 1.942033, 91.73691},
    {5, 41231.88, 137507.5, 5.674718e-05, 0.6692941, 13119.64},
    {5, 60212.39, 298799.3, 0.0001825163, -10.06442, 242720.4},
    {5, 72208.2, 533467.8, 0.0006900298, -71.97628, 2131652},
    {5, 79137.99, 814829.3, 0.00134241, -162.5669, 5272774},
    {6, 1930.149, 4083.69, 0, 2.105883, 0},
    {6, 13800.76, 32978.78, 2.367261e-05, 2.056056, 56.09572},
    {6, 40679.55, 138590.4, 5.002668e-05, 1.179838, 7412.908},
    {6, 59911.08, 295525.7, 0.000161467, -8.123347, 202313.7},
    {6, 72366.77, 515334.9, 0.0005517691, -55.41653, 1635550},
    {6, 80439.26, 812038.1, 0.001155136, -139.757, 4579706},
    {7, 149.4024, 326.9951, 0, 2.198296, 0},
    {7, 1707.905, 3758.131, 4.241943e-05, 2.114814, 12.64076},
    {7, 9030.626, 21348.88, 2.086162e-05, 2.182047, -53.04432},
    {7, 24495.1, 69210.53, 4.023528e-05, 1.734058, 2508.004},
    {7, 46656.89, 179126.4, 7.004392e-05, -0.04705043, 28641.8},
    {7, 64131.89, 350753.7, 0.000206128, -13.06181, 340298.5},
    {7, 81531.43, 813231.5, 0.0008695683, -100.6892, 3233496},
    {8, 31.41637, 72.61086, 0, 2.306793, 0},
    {8, 44.80934, 102.1465, 0.007969232, 1.6297, 13.08514},
    {8, 519.5234, 1182.301, -4.217902e-06, 2.264001, 1.477881},
    {8, 3148.596, 7333.593, 4.930132e-05, 2.140065, 65.00194},
    {8, 20203.77, 56006.84, 3.096084e-05, 2.115935, 462.6885},
    {8, 39846.28, 141930.1, 5.44043e-05, 1.075488, 12484.92},
    {8, 63551, 344626.5, 0.0001575708, -7.815966, 204044.2},
    {8, 82224.89, 808476.2, 0.0007484286, -84.73421, 2708482},
};
// clang-format on

struct PlantCurve {
  // The linear magnitude gives the proportional gain directly; decibels and degrees let a
  // controller in series be added point by point.
  std::vector<double> magnitude;
  std::vector<double> db;
  std::vector<double> degrees;
};

// The response's phase comes in radians. The searches compare the degrees with a single threshold,
// so they count on a phase that falls without jumps of 360.
PlantCurve plantOn(const PllProduct& plant, const std::vector<double>& grid) {
  std::vector<double> magnitude;
  std::vector<double> phase;
  productResponse(plant, grid, magnitude, phase);
  PlantCurve curve;
  curve.magnitude = magnitude;
  curve.db.reserve(grid.size());
  curve.degrees.reserve(grid.size());
  for (std::size_t k = 0; k < grid.size(); ++k) {
    curve.db.push_back(20.0 * std::log10(magnitude[k]));
    curve.degrees.push_back(phase[k] * 180.0 / kPi);
  }
  return curve;
}

struct ControllerCurve {
  std::vector<double> db;
  std::vector<double> degrees;
};

// The PI controller at the plant's rate.
ControllerCurve controllerOn(const PllWorkingCopy& copy, double kp, double ki,
                             const std::vector<double>& grid) {
  // Only the controller factor is used; it is built with the copy's rate exponent so that its
  // curve belongs to the same sample rate as the plant's.
  const PllLoopModel model = buildPllLoopModel(static_cast<uint64_t>(copy.filterOrder), copy.rateExponent, kp,
                                               ki, 0.0, copy.demodBandwidth);
  const auto values = pllResponse(model.controller, grid);
  return {magnitudeDb(values), phaseDegrees(values)};
}

// The phase margin of the controller (from index `offset` of its curve) in
// series with the plant, interpolated at the 0 dB crossing among the first
// `count` points; `crossing` receives the index used.
double windowPhaseMargin(const ControllerCurve& controller, std::size_t offset, const PlantCurve& plant,
                         std::size_t count, std::size_t& crossing) {
  // Factors in series multiply, so their decibels and their phases add; the 180 turns the loop's
  // phase into a margin.
  const auto sum = [&](std::size_t k) { return controller.db[offset + k] + plant.db[k]; };
  const auto phase = [&](std::size_t k) { return controller.degrees[offset + k] + 180.0 + plant.degrees[k]; };
  bool set = false;
  std::size_t best = 0;
  // Ends on the last point above 0 dB before the sum turns negative: sums of 5, 3, 1 and -1 give
  // index 2. Index 1 replaces index 0 whatever its sum. Stopping at count - 2 keeps best + 1
  // inside the window.
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const double s = sum(k);
    if (!set || best == 0) {
      best = k;
      set = true;
    } else if (s > 0.0 && s < sum(best)) {
      best = k;
    }
    if (s < 0.0) break;
  }
  crossing = best;
  const double s0 = sum(best);
  const double s1 = sum(best + 1);
  // Linear between the two points by their distance from 0 dB: sums of 1 and -1 with margins of 50
  // and 46 degrees give 48.
  return phase(best) + (phase(best + 1) - phase(best)) * s0 / (s0 - s1);
}

// Compares two frequencies as a sampled integrator sees them. Far below fs this is just f / f0,
// and it grows with f up to fs / 2. Dividing an integral gain by it moves the controller's curve
// from f down to f0, so a ratio of 2 halves the gain.
double sinRatio(double f, double f0, double fs) { return std::sin(kPi * f / fs) / std::sin(kPi * f0 / fs); }

}  // namespace

const std::vector<PllDemodBandwidthRow>& pllDemodBandwidthFit() { return kDemodBandwidthFit; }

std::vector<PllDemodBandwidthRow> pllDemodBandwidthRows(int64_t order) {
  // An order outside 2 to 8 takes the rows of order 1, so the result always has rows and callers
  // may use back() untested.
  const int64_t listed = order >= 2 && order <= 8 ? order : 1;
  std::vector<PllDemodBandwidthRow> rows;
  for (const auto& row : kDemodBandwidthFit) {
    if (row.order == listed) rows.push_back(row);
  }
  return rows;
}

// An order outside 1 to 8 gets a goal of its own, 68.8 degrees without tolerance, not that of
// order 1.
PllPhaseMarginGoal pllPhaseMarginGoal(int64_t order) {
  // clang-format off
  static constexpr PllPhaseMarginGoal kGoals[8] = {
      {65.3, 0.15}, {63.5, 0.14}, {63.1, 0.13}, {62.7, 0.12},
      {61.95, 0.11}, {61.6, 0.10}, {61.3, 0.09}, {61.1, 0.08}};
  // clang-format on
  if (order < 1 || order > 8) return {68.8, 0.0};
  return kGoals[order - 1];
}

double designedDemodBandwidth(int64_t order, double targetBandwidth) {
  const auto rows = pllDemodBandwidthRows(order);
  // Starts at the last row and its limit: a target above every limit, or NaN, matches no row and
  // gets the bandwidth of the table's end.
  std::size_t index = rows.size() - 1;
  double b = rows.back().limit;
  // Takes the first row that reaches the target, so the rows of one order must stay sorted by
  // rising limit.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (rows[k].limit >= targetBandwidth) {
      index = k;
      b = targetBandwidth;
      break;
    }
  }
  const auto& row = rows[index];
  double bandwidth = row.c2 * b * b + row.c1 * b + row.c0;
  // The negated test also catches NaN. The end value of the row before stands in, or 10 in the
  // first row, so a target of 0 or below gives 10.2 after the 2 percent added below.
  if (!(bandwidth > 0.0)) bandwidth = index > 0 ? rows[index - 1].bandwidthAtLimit : 10.0;
  return bandwidth * 1.02;
}

int64_t designedRateExponent(double demodBandwidth) {
  for (int64_t n = 0; n <= 7; ++n) {
    // Rates fall as n grows, so this finds the highest rate that is not above 256 times the
    // bandwidth. For 10 kHz the bound is 2.56 MHz, and n = 3 with about 1.76 MHz is the first to
    // meet it. A NaN bandwidth gives 0, and one too small for all eight rates gives 7.
    if (!(kBaseRate / std::ldexp(1.0, static_cast<int>(n)) > 256.0 * demodBandwidth)) return n;
  }
  return 7;
}

void designLoopFilter(PllWorkingCopy& copy) {
  // Demodulator bandwidth, sample rate and plant.
  copy.demodBandwidth = designedDemodBandwidth(copy.filterOrder, copy.targetBandwidth);
  // The design is for a PI controller; a derivative gain left from before would not be part of the
  // margin computed here.
  copy.kd = 0.0;
  // Read before the order is corrected: order 9 is designed with the goal of 68.8 degrees on a
  // plant of order 1. Reading it after the correction would give 65.3.
  PllPhaseMarginGoal goal = pllPhaseMarginGoal(copy.filterOrder);
  if (copy.filterOrder < 1 || copy.filterOrder > 8) {
    OX_LOG(Severity::warning) << "Illegal demodulator order " << copy.filterOrder << ".";
    copy.filterOrder = 1;
  }
  const double pmLow = goal.target - goal.tolerance;
  copy.rateExponent = designedRateExponent(copy.demodBandwidth);
  const auto order = static_cast<uint64_t>(copy.filterOrder);
  // The gains passed here have no effect on the plant, which leaves out the controller factor.
  const PllLoopModel model = buildPllLoopModel(order, copy.rateExponent, 1.0, 0.0, 0.0, copy.demodBandwidth);
  const double fs = model.sampleRate;
  const PllProduct plant = {{model.oscillator, 1}, {model.delay, 1}, {model.demodStage, order}};
  const double orderValue = static_cast<double>(order);

  // Proportional gain: the plant's crossing of the target phase.
  const auto coarse = control::logspace(128, std::log10(copy.targetBandwidth / 100.0 / orderValue),
                                        std::log10(copy.demodBandwidth * 10.0 / orderValue));
  // A proportional gain shifts the magnitude but not the phase, so the loop must cross 0 dB where
  // the plant alone has this phase. A goal of 65.3 degrees gives -114.7.
  const double targetPhase = -(180.0 - goal.target);
  const PlantCurve coarsePlant = plantOn(plant, coarse);
  // One past the grid means that the phase never fell below the target.
  std::size_t first = 128;
  for (std::size_t k = 0; k < coarse.size(); ++k) {
    if (coarsePlant.degrees[k] < targetPhase) {
      first = k;
      break;
    }
  }
  // The finer grid needs two points before the crossing and one after it. Outside this range kp
  // and ki keep the values the copy came with, and only the bandwidth, order, kd and rate are
  // designed.
  if (first >= 2 && first <= 124) {
    const auto fine = control::linspace(128, coarse[first - 2], coarse[first + 1]);
    const PlantCurve finePlant = plantOn(plant, fine);
    std::size_t m = 0;
    // Searches from the top for the last point still above the target phase; without one, m stays
    // 0.
    for (std::size_t k = 127; k >= 1; --k) {
      if (finePlant.degrees[k] > targetPhase) {
        m = k;
        break;
      }
    }
    // Puts the loop's 0 dB crossing at this point: a plant magnitude of 0.02 gives a gain of 50.
    copy.kp = 1.0 / finePlant.magnitude[m];
    OX_LOG(Severity::debug) << "Kp search: " << copy.kp << " at " << m;
    // Only a first guess, proportional to the gain and to the crossing's share of the sample rate;
    // the steps below correct it by ratios.
    double candidate = fine[m] * kPi * copy.kp / fs * 0.25;

    const auto search = control::logspace(32, std::log10(fine[0]), std::log10(fine[127]));
    // 32 points span 31 steps. The controller grids below reuse this step in decades, so that a
    // shift by one index is the same frequency ratio on both curves.
    const double searchStep = (std::log10(fine[127]) - std::log10(fine[0])) / 31.0;
    const PlantCurve searchPlant = plantOn(plant, search);
    // Plant gain and phase fall with frequency in this range, so the two ends bound the whole
    // window and can rule out a position before the crossing is interpolated.
    const double dbFirst = searchPlant.db.front();
    const double dbLast = searchPlant.db.back();
    const double phaseFirst = searchPlant.degrees.front();
    const double phaseLast = searchPlant.degrees.back();

    // First correction of the candidate.
    {
      const auto check = control::logspace(64, std::log10(search[0]),
                                           std::min(std::log10(search[31]) + 3.0, std::log10(fs * 0.5)));
      const ControllerCurve c = controllerOn(copy, copy.kp, candidate, check);
      // Stays at 64 when no point fits, and the last grid point is then used below.
      std::size_t index = 64;
      for (std::size_t k = 0; k < check.size(); ++k) {
        // Looks for the first controller point at which both the wanted margin and the 0 dB level
        // lie between the plant's two ends.
        if (c.degrees[k] + phaseLast + 180.0 <= pmLow && pmLow <= c.degrees[k] + phaseFirst + 180.0 &&
            c.db[k] + dbLast <= 0.0 && 0.0 <= c.db[k] + dbFirst) {
          index = k;
          OX_LOG(Severity::debug) << "Idx search: " << index;
          break;
        }
      }
      // Moves the point before the match to the start of the grid. Index 1 gives a ratio of 1 and
      // no change; index 0 has no point before it and is left out.
      if (index > 0) candidate /= sinRatio(check[index - 1], check[0], fs);
    }

    // Integral gain: windows of the controller's curve against the plant's.
    constexpr std::size_t kWindow = 32;
    bool refine = false;
    std::size_t winningCrossing = 0;
    for (int r = 0; r < 15; ++r) {
      OX_LOG(Severity::debug) << "Start Ki loop " << r << ", Kp " << copy.kp << ", Kitmp " << candidate;
      const double start = std::log10(search[0]);
      // 256 points at the step of the plant's grid, starting at the same frequency, so that window
      // 0 stands for the candidate unchanged.
      const auto wide = control::logspace(8 * kWindow, start, start + 255.0 * searchStep);
      std::vector<double> grid;
      for (const double f : wide) {
        // The sampled controller's response is meaningful only below half the sample rate, so the
        // grid may be shorter than 256 points.
        if (f < fs * 0.5) grid.push_back(f);
      }
      const ControllerCurve c = controllerOn(copy, copy.kp, candidate, grid);
      const std::size_t points = grid.size();
      bool tested = false;
      bool won = false;
      // Sliding the plant's 32 points along one controller curve tries many integral gains without
      // rebuilding the model: window j stands for the candidate divided by the ratio of grid[j] to
      // grid[0].
      for (std::size_t j = 0; j + kWindow <= points; ++j) {
        // Skipped without counting as tested, unlike the rejections below: the margin is above the
        // bound even with the plant's lowest phase.
        if (c.degrees[j] + phaseLast + 180.0 > pmLow) continue;
        if (c.degrees[j + kWindow - 1] + phaseFirst + 180.0 < pmLow || c.db[j] + dbLast > 0.0 ||
            c.db[j + kWindow - 1] + dbFirst < 0.0) {
          tested = true;
          continue;
        }
        std::size_t crossing = 0;
        const double pm = windowPhaseMargin(c, j, searchPlant, kWindow, crossing);
        // The gain falls as j rises, so the first window to pass has the largest integral gain
        // among the windows that reach this test.
        if (pm > pmLow) {
          copy.ki = candidate / sinRatio(grid[j], grid[0], fs);
          winningCrossing = crossing;
          won = true;
          break;
        }
        tested = true;
      }
      // Another round is worthwhile only if some window was tested and none passed.
      if (won || !tested) {
        refine = true;
        break;
      }
      // The next round continues from this round's last window. A tested window implies at least
      // kWindow points, so the index cannot wrap below zero. After 15 rounds without success ki is
      // left as it was.
      candidate /= sinRatio(grid[points - kWindow], grid[0], fs);
    }

    // Refinement of the winning integral gain on a finer grid around its
    // crossing.
    if (refine) {
      const double centre = std::log10(search[winningCrossing]);
      // Three coarse steps below the crossing and four above make seven steps, divided into 127
      // intervals.
      const auto g = control::logspace(128, centre - 3.0 * searchStep, centre + 4.0 * searchStep);
      const double gStep = 7.0 * searchStep / 127.0;
      const PlantCurve gPlant = plantOn(plant, g);
      const double gDbFirst = gPlant.db.front();
      const double gDbLast = gPlant.db.back();
      const double gPhaseFirst = gPlant.degrees.front();
      const double gPhaseLast = gPlant.degrees.back();
      const double g0 = std::log10(g[0]);
      // 383 intervals of the same fine step, placed so that w[256] falls on g[0]. Window 256 is
      // therefore the gain as found, and lower windows stand for larger gains.
      const auto w = control::logspace(384, g0 - 256.0 * gStep, g0 + 127.0 * gStep);
      const ControllerCurve c = controllerOn(copy, copy.kp, copy.ki, w);
      // Index 256 gives a factor of 1, so ki is unchanged if the first window evaluated already
      // fails.
      std::size_t remembered = 256;
      // Visits 255 down to 0, raising the gain step by step; the highest index read is 255 + 127 =
      // 382, within the 384 points.
      for (std::size_t j = 256; j-- > 0;) {
        if (c.degrees[j] + gPhaseLast + 180.0 > pmLow || c.degrees[j + 127] + gPhaseFirst + 180.0 < pmLow ||
            c.db[j] + gDbLast > 0.0 || c.db[j + 127] + gDbFirst < 0.0) {
          continue;
        }
        std::size_t crossing = 0;
        const double pm = windowPhaseMargin(c, j, gPlant, 128, crossing);
        // Still enough margin: remember this larger gain and try the next one.
        if (pm > pmLow) {
          remembered = j;
          continue;
        }
        // Only a NaN margin gets past both comparisons; such a window is passed over and does not
        // end the search.
        if (!(pm <= pmLow)) continue;
        // The first window below the bound ends the search, and the last good one sets the gain.
        // The factor is at most 1, so dividing raises ki: 0.8 makes it a quarter larger. If no
        // window fails, ki stays as the coarse search left it.
        const double factor = sinRatio(w[remembered], w[256], fs);
        char text[96];
        std::snprintf(text, sizeof text, "Correcting the winning Ki by %0.4f on %d", factor,
                      static_cast<int>(remembered));
        OX_LOG(Severity::debug) << text;
        copy.ki /= factor;
        break;
      }
    }
    OX_LOG(Severity::debug) << "End of loops, Kp " << copy.kp << ", Ki_i " << copy.ki;
  }
  // Set on every path, also when the gain search was skipped, so that the rate and its exponent
  // agree.
  copy.rate = kBaseRate / std::ldexp(1.0, static_cast<int>(copy.rateExponent));
}

}  // namespace orvex::plladvisor
