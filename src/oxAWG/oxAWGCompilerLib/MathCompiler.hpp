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
  using Unary = std::function<double(double)>;
  using List = std::function<double(const std::vector<double>&)>;

 public:
  // The function that `call` would run for a name and an argument count,
  // found once for callers that test before they call. Empty where
  // hasFunction(name, count, false) is false.
  class Function {
   public:
    explicit operator bool() const { return unary_ != nullptr || list_ != nullptr; }

   private:
    friend class MathCompiler;
    const Unary* unary_ = nullptr;
    const List* list_ = nullptr;
  };

  MathCompiler();
  // The entries are bound to this object.
  MathCompiler(const MathCompiler&) = delete;
  MathCompiler& operator=(const MathCompiler&) = delete;

  // Whether `name` takes `count` arguments; with `anyCount`, whether the
  // name is known at all.
  bool hasFunction(const std::string& name, uint32_t count, bool anyCount) const;
  double call(const std::string& name, const std::vector<double>& values) const;
  Function find(const std::string& name, uint32_t count) const;
  // `values` holds as many numbers as the count `function` was found for.
  double call(const Function& function, const std::vector<double>& values) const;

 private:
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
