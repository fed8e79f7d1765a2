#pragma once
// The mathematical functions a sequencer program may call on constants; the
// compiler computes them on the host and the results enter the program as
// constants.

#include "utils/exceptions/exceptions.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvex::awg {

class MathCompilerException : public OXException {
 public:
  explicit MathCompilerException(const std::string& message)
      : OXException(message.empty() ? std::string("MathCompiler Exception") : message) {}
};

class MathCompiler {
 public:
  MathCompiler();
  // The entries are bound to this object.
  MathCompiler(const MathCompiler&) = delete;
  MathCompiler& operator=(const MathCompiler&) = delete;

  // Whether `name` takes `count` arguments; with `anyCount`, whether the
  // name is known at all.
  bool hasFunction(const std::string& name, uint32_t count, bool anyCount) const;
  double call(const std::string& name, const std::vector<double>& values) const;

 private:
  using Unary = std::function<double(double)>;
  using List = std::function<double(const std::vector<double>&)>;

  double checked(const char* name, double x, bool refused, double (*function)(double)) const;
  double logarithm(const char* name, double x, double (*function)(double)) const;
  static double sign(double x);
  static double average(const std::vector<double>& values);
  static double sum(const std::vector<double>& values);
  static double extreme(const char* name, const std::vector<double>& values, bool largest);
  static double power(const std::vector<double>& values);

  std::map<std::string, Unary> unaryFunctions_;
  std::map<std::string, List> listFunctions_;
};

}  // namespace orvex::awg
