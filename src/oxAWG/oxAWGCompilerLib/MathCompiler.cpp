/*
 * Evaluates math functions by name on plain numbers, through one table for functions of a single
 * number and one for functions of a list. The constructor fills both tables and the other methods
 * only read them. A caller either calls by name, which searches the tables on each call and
 * reports unknown names, or gets a Function from find once and passes it to the second call.
 * Entries with a domain check run through checked, which throws before the standard function is
 * reached.
 */
#include "oxAWG/oxAWGCompilerLib/MathCompiler.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"

#include <cmath>

namespace orvex::awg {

namespace {

// The named double overloads, so that they can be passed as plain pointers.
double absD(double x) { return std::fabs(x); }
double acosD(double x) { return std::acos(x); }
double acoshD(double x) { return std::acosh(x); }
double asinD(double x) { return std::asin(x); }
double atanhD(double x) { return std::atanh(x); }
double lnD(double x) { return std::log(x); }
double log10D(double x) { return std::log10(x); }
// Defined through ln so that exact powers of two stay exact as the natural
// logarithms round them.
double log2D(double x) { return std::log(x) / 0.6931471805599453; }

}  // namespace

MathCompiler::MathCompiler() {
  auto plain = [](double (*function)(double)) { return Unary(function); };
  unaryFunctions_["abs"] = plain(absD);
  // Both bounds belong to the domain, so 1 and -1 are computed and 1.5 is refused. The lambdas
  // with a domain check hold this, which ties the table entries to the object that built them.
  unaryFunctions_["acos"] = [this](double x) { return checked("acos", x, x > 1.0 || x < -1.0, acosD); };
  unaryFunctions_["acosh"] = [this](double x) { return checked("acosh", x, x < 1.0, acoshD); };
  unaryFunctions_["asin"] = [this](double x) { return checked("asin", x, x > 1.0 || x < -1.0, asinD); };
  unaryFunctions_["asinh"] = [](double x) { return std::asinh(x); };
  unaryFunctions_["atan"] = [](double x) { return std::atan(x); };
  // Here the bounds are refused as well, because atanh is infinite at 1 and -1.
  unaryFunctions_["atanh"] = [this](double x) { return checked("atanh", x, x >= 1.0 || x <= -1.0, atanhD); };
  unaryFunctions_["cos"] = [](double x) { return std::cos(x); };
  unaryFunctions_["cosh"] = [](double x) { return std::cosh(x); };
  unaryFunctions_["exp"] = [](double x) { return std::exp(x); };
  unaryFunctions_["ln"] = [this](double x) { return logarithm("ln", x, lnD); };
  // This is the base 10 logarithm, the same as log10, so 100 gives 2. The natural logarithm is
  // reached as ln.
  unaryFunctions_["log"] = [this](double x) { return logarithm("log", x, log10D); };
  unaryFunctions_["log2"] = [this](double x) { return logarithm("log2", x, log2D); };
  unaryFunctions_["log10"] = [this](double x) { return logarithm("log10", x, log10D); };
  unaryFunctions_["sign"] = &MathCompiler::sign;
  unaryFunctions_["sin"] = [](double x) { return std::sin(x); };
  unaryFunctions_["sinh"] = [](double x) { return std::sinh(x); };
  unaryFunctions_["sqrt"] = [](double x) { return std::sqrt(x); };
  unaryFunctions_["tan"] = [](double x) { return std::tan(x); };
  unaryFunctions_["tanh"] = [](double x) { return std::tanh(x); };
  unaryFunctions_["ceil"] = [](double x) { return std::ceil(x); };
  // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  unaryFunctions_["round"] = [](double x) { return std::round(x); };
  unaryFunctions_["floor"] = [](double x) { return std::floor(x); };

  listFunctions_["avg"] = &MathCompiler::average;
  listFunctions_["max"] = [](const std::vector<double>& v) { return extreme("max", v, true); };
  listFunctions_["min"] = [](const std::vector<double>& v) { return extreme("min", v, false); };
  // A list entry carries no argument count, so power checks for its two values itself.
  listFunctions_["pow"] = &MathCompiler::power;
  listFunctions_["sum"] = &MathCompiler::sum;
}

bool MathCompiler::hasFunction(const std::string& name, uint32_t count, bool anyCount) const {
  if (unaryFunctions_.count(name) != 0) {
    return count == 1 || anyCount;
  }
  if (listFunctions_.count(name) != 0) {
    // Only a count of zero is ruled out for a list function; the exact count of pow is left to
    // power.
    return count != 0 || anyCount;
  }
  return false;
}

double MathCompiler::call(const std::string& name, const std::vector<double>& values) const {
  auto unary = unaryFunctions_.find(name);
  if (unary != unaryFunctions_.end()) {
    if (values.size() != 1) {
      OX_THROW(MathCompilerException(formatMessageS(132, name)));
    }
    return unary->second(values.front());
  }
  auto list = listFunctions_.find(name);
  if (list != listFunctions_.end()) {
    // The list is passed on even when empty: max, min and pow then throw, sum gives 0, and avg
    // divides 0 by 0 and gives NaN.
    return list->second(values);
  }
  OX_THROW(MathCompilerException(formatMessageS(210, name)));
}

// The result points into the tables, so it is valid only as long as this MathCompiler lives. Map
// entries keep their address, and nothing is added after construction.
MathCompiler::Function MathCompiler::find(const std::string& name, uint32_t count) const {
  Function function;
  auto unary = unaryFunctions_.find(name);
  if (unary != unaryFunctions_.end()) {
    if (count == 1) {
      function.unary_ = &unary->second;
    }
    // A known unary name with a wrong count returns here with both pointers null, which tests as
    // false.
    return function;
  }
  auto list = listFunctions_.find(name);
  if (list != listFunctions_.end() && count != 0) {
    function.list_ = &list->second;
  }
  return function;
}

// Skips the name lookup but tests the count again. An empty Function or a count that does not fit
// is treated as an internal error, not as a MathCompilerException.
double MathCompiler::call(const Function& function, const std::vector<double>& values) const {
  if (function.unary_ != nullptr && values.size() == 1) {
    return (*function.unary_)(values.front());
  }
  if (function.list_ != nullptr && !values.empty()) {
    return (*function.list_)(values);
  }
  OX_THROW(OXInternalException("math function called without its arguments"));
}

// A NaN passes the plain comparisons of the domain checks and comes out as NaN.
double MathCompiler::checked(const char* name, double x, bool refused, double (*function)(double)) const {
  // The caller has already worked out the domain test for its function; this only turns the result
  // into the error that names the function.
  if (refused) {
    OX_THROW(MathCompilerException(formatMessageC(131, name)));
  }
  return function(x);
}

// Zero is let through and gives minus infinity; only values below zero are refused.
double MathCompiler::logarithm(const char* name, double x, double (*function)(double)) const {
  return checked(name, x, x < 0.0, function);
}

// Reads the sign bit instead of comparing with zero, so the result is never 0: 0.0 gives 1 and
// -0.0 gives -1.
double MathCompiler::sign(double x) { return std::signbit(x) ? -1.0 : 1.0; }

double MathCompiler::average(const std::vector<double>& values) {
  return sum(values) / static_cast<double>(values.size());
}

double MathCompiler::sum(const std::vector<double>& values) {
  double total = 0.0;
  for (double v : values) {
    total += v;
  }
  return total;
}

// Only a strictly better value replaces the current one, so the first of
// equal values (-0.0 against 0.0) wins and a NaN never takes over.
double MathCompiler::extreme(const char* name, const std::vector<double>& values, bool largest) {
  if (values.empty()) {
    OX_THROW(MathCompilerException(formatMessageC(131, name)));
  }
  // A NaN in first place stays, since no comparison with it is true: the largest of NaN and 1 is
  // NaN, while that of 1 and NaN is 1.
  double best = values.front();
  for (double v : values) {
    if (largest ? v > best : v < best) {
      best = v;
    }
  }
  return best;
}

double MathCompiler::power(const std::vector<double>& values) {
  if (values.size() != 2) {
    OX_THROW(MathCompilerException(formatMessageC(133, "pow")));
  }
  return std::pow(values[0], values[1]);
}

}  // namespace orvex::awg
