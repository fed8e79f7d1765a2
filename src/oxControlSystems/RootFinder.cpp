#include "oxControlSystems/RootFinder.hpp"

#include "logging/logging.hpp"

#include <array>
#include <cmath>

namespace orvex::control {

namespace {

using logging::Severity;

constexpr int kSize = MAXDEGREE + 1;
// IEEE double machine constants. The relative errors of an addition and of a
// multiplication are both taken as the machine precision.
constexpr double kEta = 2.220446049250313e-16;
constexpr double kAre = kEta;
constexpr double kMre = kEta;
constexpr double kSmalno = 2.2250738585072014e-308;
constexpr double kInfin = 1.7976931348623157e308;
constexpr double kLo = kSmalno / kEta;
constexpr int kMaxShifts = 20;
// First shift direction and its rotation by 94 degrees before every shift:
// the odd angle keeps successive shifts away from symmetric zero patterns.
constexpr double kShiftStart = 0.7071067811865476;
constexpr double kCosRotation = -0.06975647374412534;
constexpr double kSinRotation = 0.9975640502598242;

using Coefficients = std::array<double, kSize>;

// Zeros of a*x^2 + b1*x + c, the one of smaller modulus first; a complex pair
// as (re, +im) then (re, -im).
struct QuadraticZeros {
  double smallRe = 0.0;
  double smallIm = 0.0;
  double largeRe = 0.0;
  double largeIm = 0.0;
};

QuadraticZeros solveQuadratic(double a, double b1, double c) {
  QuadraticZeros z;
  if (a == 0.0) {
    z.smallRe = b1 != 0.0 ? -c / b1 : 0.0;
    return z;
  }
  if (c == 0.0) {
    z.largeRe = -b1 / a;
    return z;
  }
  // Works on half the linear coefficient and keeps every intermediate within
  // range by dividing by the larger of |h| and |c| first.
  const double h = b1 / 2.0;
  double e = 0.0;
  double d = 0.0;
  if (std::fabs(h) < std::fabs(c)) {
    e = h * (h / std::fabs(c)) - (c >= 0.0 ? a : -a);
    d = std::sqrt(std::fabs(e)) * std::sqrt(std::fabs(c));
  } else {
    e = 1.0 - (a / h) * (c / h);
    d = std::sqrt(std::fabs(e)) * std::fabs(h);
  }
  if (e < 0.0) {
    z.smallRe = -h / a;
    z.largeRe = z.smallRe;
    z.smallIm = std::fabs(d / a);
    z.largeIm = -z.smallIm;
    return z;
  }
  // The larger root without cancellation; the smaller from the product c/a.
  if (h >= 0.0) d = -d;
  z.largeRe = (-h + d) / a;
  if (z.largeRe != 0.0) z.smallRe = (c / z.largeRe) / a;
  return z;
}

// Divides the polynomial p of `count` coefficients by x^2 + u*x + v. The
// quotient goes to q[0 .. count-3]; q[count-2] = b and q[count-1] = a hold the
// remainder as b*(x + u) + a.
void divideByQuadratic(int count, double u, double v, const double* p, double* q, double& a, double& b) {
  b = p[0];
  q[0] = b;
  a = p[1] - u * b;
  q[1] = a;
  for (int i = 2; i < count; ++i) {
    const double c = p[i] - u * a - v * b;
    q[i] = c;
    b = a;
    a = c;
  }
}

// How the next K polynomial is formed: type 3 when the current K is already
// (nearly) divisible by the quadratic factor; types 1 and 2 choose the better
// conditioned of two algebraically equal forms.
enum class KType { one, two, three };

// The working state of one call: the current polynomial of degree n, the K
// polynomial of degree n-1, their quotients by the current quadratic factor
// x^2 + u*x + v, and the scalars shared between the stages.
class Solver {
 public:
  Solver(const double* coefficients, int degree) : n_(degree) {
    for (int i = 0; i <= n_; ++i) p_[i] = coefficients[i];
  }

  // Runs until every zero is found or a factor does not converge; returns the
  // number of zeros written to the output arrays starting at `found`.
  int solve(int found, double* zeroReal, double* zeroImag) {
    double xx = kShiftStart;
    double yy = -kShiftStart;
    for (;;) {
      if (n_ < 1) return found;
      if (n_ == 1) {
        zeroReal[found] = -p_[1] / p_[0];
        zeroImag[found] = 0.0;
        return found + 1;
      }
      if (n_ == 2) {
        const QuadraticZeros z = solveQuadratic(p_[0], p_[1], p_[2]);
        store(z, 2, found, zeroReal, zeroImag);
        return found + 2;
      }
      // Deflation can leave an exact zero constant term; that zero at the
      // origin is divided out directly, the bound below would be 0.
      if (p_[n_] == 0.0) {
        zeroReal[found] = 0.0;
        zeroImag[found] = 0.0;
        ++found;
        --n_;
        continue;
      }
      scale();
      const double bound = lowerBound();
      noShiftStage();
      Coefficients startK = k_;

      int nz = 0;
      for (int shift = 1; shift <= kMaxShifts && nz == 0; ++shift) {
        const double rotated = kCosRotation * xx - kSinRotation * yy;
        yy = kSinRotation * xx + kCosRotation * yy;
        xx = rotated;
        const double sr = bound * xx;
        const double si = bound * yy;
        u_ = -2.0 * sr;
        v_ = sr * sr + si * si;
        nz = fixedShiftStage(20 * shift, sr);
        if (nz == 0) k_ = startK;
      }
      if (nz == 0) return found;
      store(zeros_, nz, found, zeroReal, zeroImag);
      found += nz;
      n_ -= nz;
      for (int i = 0; i <= n_; ++i) p_[i] = qp_[i];
    }
  }

  int remainingDegree() const { return n_; }

 private:
  static void store(const QuadraticZeros& z, int count, int at, double* zeroReal, double* zeroImag) {
    zeroReal[at] = z.smallRe;
    zeroImag[at] = z.smallIm;
    if (count == 2) {
      zeroReal[at + 1] = z.largeRe;
      zeroImag[at + 1] = z.largeIm;
    }
  }

  // Multiplies the coefficients by a power of two when they are very large or
  // very small, so that neither overflow nor unnoticed underflow disturbs the
  // convergence tests; the zeros do not change.
  void scale() {
    double largest = 0.0;
    double smallest = kInfin;
    for (int i = 0; i <= n_; ++i) {
      const double m = std::fabs(p_[i]);
      if (m > largest) largest = m;
      if (m != 0.0 && m < smallest) smallest = m;
    }
    double sc = kLo / smallest;
    if ((sc <= 1.0 && largest >= 10.0) || (sc > 1.0 && kInfin / sc >= largest)) {
      if (sc == 0.0) sc = kSmalno;
      const int l = static_cast<int>(std::log(sc) / std::log(2.0) + 0.5);
      const double factor = std::ldexp(1.0, l);
      if (factor != 1.0) {
        for (int i = 0; i <= n_; ++i) p_[i] *= factor;
      }
    }
  }

  // A lower bound of the moduli of the zeros: the positive zero of the
  // polynomial with coefficients |p_i| and -|p_n|, by Newton's method from a
  // point to the right of it.
  double lowerBound() const {
    Coefficients pt;
    for (int i = 0; i <= n_; ++i) pt[i] = std::fabs(p_[i]);
    pt[n_] = -pt[n_];
    double x = std::exp((std::log(-pt[n_]) - std::log(pt[0])) / n_);
    if (pt[n_ - 1] != 0.0) {
      const double xm = -pt[n_] / pt[n_ - 1];
      if (xm < x) x = xm;
    }
    // Steps down by tenths while the modulus polynomial stays positive; it is
    // negative at 0, so this ends (a not-a-number value ends it too).
    for (;;) {
      const double xm = x * 0.1;
      double ff = pt[0];
      for (int i = 1; i <= n_; ++i) ff = ff * xm + pt[i];
      if (!(ff > 0.0)) break;
      x = xm;
    }
    double dx = x;
    // The polynomial is convex and rising for x > 0, so Newton's method
    // converges; the cap only guards against not-a-number input.
    for (int step = 0; std::fabs(dx / x) > 0.005 && step < 1000; ++step) {
      double ff = pt[0];
      double df = ff;
      for (int i = 1; i < n_; ++i) {
        ff = ff * x + pt[i];
        df = df * x + ff;
      }
      ff = ff * x + pt[n_];
      dx = ff / df;
      x -= dx;
    }
    return x;
  }

  // Five steps without shift on the scaled derivative: they emphasise the
  // zeros of smallest modulus in K before the shifted stages.
  void noShiftStage() {
    const int last = n_ - 1;
    for (int i = 0; i < n_; ++i) k_[i] = (n_ - i) * p_[i] / n_;
    const double aa = p_[n_];
    const double bb = p_[n_ - 1];
    bool zeroK = k_[last] == 0.0;
    for (int step = 0; step < 5; ++step) {
      if (!zeroK) {
        const double t = -aa / k_[last];
        for (int j = last; j >= 1; --j) k_[j] = t * k_[j - 1] + p_[j];
        k_[0] = p_[0];
        zeroK = std::fabs(k_[last]) <= std::fabs(bb) * kEta * 10.0;
      } else {
        for (int j = last; j >= 1; --j) k_[j] = k_[j - 1];
        k_[0] = 0.0;
        zeroK = k_[last] == 0.0;
      }
    }
  }

  // Fixed-shift stage with at most `steps` steps. Watches the sequences of
  // quadratic (v) and linear (s) estimates; when one of them settles it hands
  // over to the matching variable-shift iteration. Returns the number of
  // zeros found (0, 1 or 2); they are in zeros_ and qp_ holds the quotient.
  int fixedShiftStage(int steps, double sr) {
    double betaV = 0.25;
    double betaS = 0.25;
    double oldS = sr;
    double oldV = v_;
    double oldTv = 1.0;
    double oldTs = 1.0;
    divideByQuadratic(n_ + 1, u_, v_, p_.data(), qp_.data(), a_, b_);
    KType type = computeScalars();
    for (int j = 1; j <= steps; ++j) {
      nextK(type);
      type = computeScalars();
      double ui = 0.0;
      double vi = 0.0;
      newEstimate(type, ui, vi);
      const double vv = vi;
      const double ss = k_[n_ - 1] != 0.0 ? -p_[n_] / k_[n_ - 1] : 0.0;
      double tv = 1.0;
      double ts = 1.0;
      if (j != 1 && type != KType::three) {
        if (vv != 0.0) tv = std::fabs((vv - oldV) / vv);
        if (ss != 0.0) ts = std::fabs((ss - oldS) / ss);
        const double tvv = tv < oldTv ? tv * oldTv : 1.0;
        const double tss = ts < oldTs ? ts * oldTs : 1.0;
        const bool vPass = tvv < betaV;
        const bool sPass = tss < betaS;
        if (sPass || vPass) {
          const double savedU = u_;
          const double savedV = v_;
          const Coefficients savedK = k_;
          double s = ss;
          bool vTried = false;
          bool sTried = false;
          bool quadraticNext = !(sPass && (!vPass || tss < tvv));
          for (;;) {
            if (quadraticNext) {
              if (quadraticIteration(ui, vi)) return 2;
              vTried = true;
              betaV *= 0.25;
            }
            if (!sTried && sPass) {
              k_ = savedK;
              bool nearDoubleZero = false;
              if (realIteration(s, nearDoubleZero)) return 1;
              sTried = true;
              betaS *= 0.25;
              if (nearDoubleZero) {
                ui = -(s + s);
                vi = s * s;
                quadraticNext = true;
                continue;
              }
            }
            u_ = savedU;
            v_ = savedV;
            k_ = savedK;
            if (vPass && !vTried) {
              quadraticNext = true;
              continue;
            }
            break;
          }
          divideByQuadratic(n_ + 1, u_, v_, p_.data(), qp_.data(), a_, b_);
          type = computeScalars();
        }
      }
      oldV = vv;
      oldS = ss;
      oldTv = tv;
      oldTs = ts;
    }
    return 0;
  }

  // Variable-shift iteration on a quadratic factor, from x^2 + uu*x + vv.
  bool quadraticIteration(double uu, double vv) {
    bool tried = false;
    double oldMp = 0.0;
    double relativeStep = 0.0;
    u_ = uu;
    v_ = vv;
    int j = 0;
    for (;;) {
      zeros_ = solveQuadratic(1.0, u_, v_);
      // Two real zeros of clearly different modulus belong to the linear
      // iteration, not to a quadratic factor.
      if (std::fabs(std::fabs(zeros_.smallRe) - std::fabs(zeros_.largeRe)) > 0.01 * std::fabs(zeros_.largeRe))
        return false;
      divideByQuadratic(n_ + 1, u_, v_, p_.data(), qp_.data(), a_, b_);
      const double mp = std::fabs(a_ - zeros_.smallRe * b_) + std::fabs(zeros_.smallIm * b_);
      // Rounding error bound of evaluating the polynomial at the zero.
      const double ms = std::hypot(zeros_.smallRe, zeros_.smallIm);
      double ee = 2.0 * std::fabs(qp_[0]);
      const double t = -zeros_.smallRe * b_;
      for (int i = 1; i < n_; ++i) ee = ee * ms + std::fabs(qp_[i]);
      ee = ee * ms + std::fabs(a_ + t);
      ee = (5.0 * kMre + 4.0 * kAre) * ee -
           (5.0 * kMre + 2.0 * kAre) * (std::fabs(a_ + t) + std::fabs(b_)) * ms +
           2.0 * kAre * std::fabs(a_ + t);
      if (mp <= 20.0 * ee) return true;
      ++j;
      if (j > 20) return false;
      if (j >= 2 && !(relativeStep > 0.01 || mp < oldMp || tried)) {
        // A stalling iteration points to a cluster of zeros: a small move of
        // the factor and a few fixed-shift steps separate them.
        const double r = std::sqrt(relativeStep < kEta ? kEta : relativeStep);
        u_ -= u_ * r;
        v_ += v_ * r;
        divideByQuadratic(n_ + 1, u_, v_, p_.data(), qp_.data(), a_, b_);
        for (int i = 0; i < 5; ++i) nextK(computeScalars());
        tried = true;
        j = 0;
      }
      oldMp = mp;
      nextK(computeScalars());
      const KType type = computeScalars();
      double ui = 0.0;
      double vi = 0.0;
      newEstimate(type, ui, vi);
      if (vi == 0.0) return false;
      relativeStep = std::fabs((vi - v_) / vi);
      u_ = ui;
      v_ = vi;
    }
  }

  // Variable-shift iteration on a linear factor from s. Sets nearDoubleZero
  // (and s) when the iterates close in on a double zero, for which the
  // quadratic iteration is better suited.
  bool realIteration(double& sStart, bool& nearDoubleZero) {
    nearDoubleZero = false;
    double s = sStart;
    double oldMp = 0.0;
    double t = 0.0;
    int j = 0;
    for (;;) {
      double pv = p_[0];
      qp_[0] = pv;
      for (int i = 1; i <= n_; ++i) {
        pv = pv * s + p_[i];
        qp_[i] = pv;
      }
      const double mp = std::fabs(pv);
      const double ms = std::fabs(s);
      double ee = (kMre / (kAre + kMre)) * std::fabs(qp_[0]);
      for (int i = 1; i <= n_; ++i) ee = ee * ms + std::fabs(qp_[i]);
      if (mp <= 20.0 * ((kAre + kMre) * ee - kMre * mp)) {
        zeros_ = QuadraticZeros{};
        zeros_.smallRe = s;
        return true;
      }
      ++j;
      if (j > 10) return false;
      if (j >= 2 && std::fabs(t) <= 0.001 * std::fabs(s - t) && mp > oldMp) {
        nearDoubleZero = true;
        sStart = s;
        return false;
      }
      oldMp = mp;
      double kv = k_[0];
      qk_[0] = kv;
      for (int i = 1; i < n_; ++i) {
        kv = kv * s + k_[i];
        qk_[i] = kv;
      }
      if (std::fabs(kv) <= std::fabs(k_[n_ - 1]) * 10.0 * kEta) {
        k_[0] = 0.0;
        for (int i = 1; i < n_; ++i) k_[i] = qk_[i - 1];
      } else {
        const double tt = -pv / kv;
        k_[0] = qp_[0];
        for (int i = 1; i < n_; ++i) k_[i] = tt * qk_[i - 1] + qp_[i];
      }
      kv = k_[0];
      for (int i = 1; i < n_; ++i) kv = kv * s + k_[i];
      t = std::fabs(kv) > std::fabs(k_[n_ - 1]) * 10.0 * kEta ? -pv / kv : 0.0;
      s += t;
    }
  }

  // Divides K by the quadratic factor and computes the scalars from which the
  // next K and the next estimate of the factor are formed.
  KType computeScalars() {
    divideByQuadratic(n_, u_, v_, k_.data(), qk_.data(), c_, d_);
    if (std::fabs(c_) <= std::fabs(k_[n_ - 1]) * 100.0 * kEta &&
        std::fabs(d_) <= std::fabs(k_[n_ - 2]) * 100.0 * kEta)
      return KType::three;
    if (std::fabs(d_) >= std::fabs(c_)) {
      e_ = a_ / d_;
      f_ = c_ / d_;
      g_ = u_ * b_;
      h_ = v_ * b_;
      a3_ = (a_ + g_) * e_ + h_ * (b_ / d_);
      a1_ = b_ * f_ - a_;
      a7_ = (f_ + u_) * a_ + h_;
      return KType::two;
    }
    e_ = a_ / c_;
    f_ = d_ / c_;
    g_ = u_ * e_;
    h_ = v_ * b_;
    a3_ = a_ * e_ + (h_ / c_ + g_) * b_;
    a1_ = b_ - a_ * (d_ / c_);
    a7_ = a_ + g_ * d_ + h_ * f_;
    return KType::one;
  }

  // The next K polynomial, normalised to the leading coefficient of the
  // quotient unless that would divide by (nearly) zero.
  void nextK(KType type) {
    if (type == KType::three) {
      k_[0] = 0.0;
      k_[1] = 0.0;
      for (int i = 2; i < n_; ++i) k_[i] = qk_[i - 2];
      return;
    }
    const double reference = type == KType::one ? b_ : a_;
    if (std::fabs(a1_) > std::fabs(reference) * kEta * 10.0) {
      a7_ /= a1_;
      a3_ /= a1_;
      k_[0] = qp_[0];
      k_[1] = qp_[1] - a7_ * qp_[0];
      for (int i = 2; i < n_; ++i) k_[i] = a3_ * qk_[i - 2] - a7_ * qp_[i - 1] + qp_[i];
    } else {
      k_[0] = 0.0;
      k_[1] = -a7_ * qp_[0];
      for (int i = 2; i < n_; ++i) k_[i] = a3_ * qk_[i - 2] - a7_ * qp_[i - 1];
    }
  }

  // The next estimate x^2 + uu*x + vv of the quadratic factor from the
  // current K; uu = vv = 0 when none can be formed.
  void newEstimate(KType type, double& uu, double& vv) const {
    uu = 0.0;
    vv = 0.0;
    if (type == KType::three) return;
    double a4 = 0.0;
    double a5 = 0.0;
    if (type == KType::two) {
      a4 = (a_ + g_) * f_ + h_;
      a5 = (f_ + u_) * c_ + v_ * d_;
    } else {
      a4 = a_ + u_ * b_ + h_ * f_;
      a5 = c_ + (u_ + v_ * f_) * d_;
    }
    const double b1 = -k_[n_ - 1] / p_[n_];
    const double b2 = -(k_[n_ - 2] + b1 * p_[n_ - 1]) / p_[n_];
    const double c1 = v_ * b2 * a1_;
    const double c2 = b1 * a7_;
    const double c3 = b1 * b1 * a3_;
    const double c4 = c1 - c2 - c3;
    const double temp = a5 + b1 * a4 - c4;
    if (temp == 0.0) return;
    uu = u_ - (u_ * (c3 + c2) + v_ * (b1 * a1_ + b2 * a7_)) / temp;
    vv = v_ * (1.0 + c4 / temp);
  }

  int n_;
  Coefficients p_{};
  Coefficients qp_{};
  Coefficients k_{};
  Coefficients qk_{};
  double u_ = 0.0;
  double v_ = 0.0;
  double a_ = 0.0;
  double b_ = 0.0;
  double c_ = 0.0;
  double d_ = 0.0;
  double e_ = 0.0;
  double f_ = 0.0;
  double g_ = 0.0;
  double h_ = 0.0;
  double a1_ = 0.0;
  double a3_ = 0.0;
  double a7_ = 0.0;
  QuadraticZeros zeros_;
};

}  // namespace

void rpoly(const double* coefficients, int32_t& degree, double* zeroReal, double* zeroImag) {
  if (degree > MAXDEGREE) {
    OX_LOG(Severity::error)
        << "Polynom root finding terminated. The entered Degree is greater than MAXDEGREE.";
    degree = -1;
    return;
  }
  if (degree < 0) {
    OX_LOG(Severity::error) << "Polynom root finding terminated. The entered Degree is negative.";
    degree = -1;
    return;
  }
  if (coefficients[0] == 0.0) {
    OX_LOG(Severity::warning)
        << "Polynom root finding terminated. The leading coefficient is zero. No further action taken.";
    degree = 0;
    return;
  }
  int n = degree;
  int found = 0;
  while (n > 0 && coefficients[n] == 0.0) {
    zeroReal[found] = 0.0;
    zeroImag[found] = 0.0;
    ++found;
    --n;
  }
  Solver solver(coefficients, n);
  found = solver.solve(found, zeroReal, zeroImag);
  if (solver.remainingDegree() > 0 && found < degree) {
    OX_LOG(Severity::warning) << "Polynom root finding terminated. No convergence after 20 shifts.";
    degree = found;
  }
}

}  // namespace orvex::control
