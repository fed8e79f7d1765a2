// The constructs whose evaluators are not written yet. Each entry point
// exists so that the dispatch is complete; reaching one ends the compile
// with an internal error naming the construct, never with a program that
// silently lacks it. An evaluator that is written replaces its line here.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"

#include <string>

namespace orvex::awg {

namespace {

[[noreturn]] void notCompiledYet(const std::string& construct) {
  OX_THROW(CompilerException("Internal compiler error: " + construct + " cannot be compiled yet"));
}

}  // namespace

EvalResultsPtr Compiler::evaluateFunctionDefinition(const ExpressionPtr&, const ResourcesPtr&) {
  notCompiledYet("a function definition");
}
EvalResultsPtr Compiler::evaluateFunctionCall(const ExpressionPtr&, const ResourcesPtr&) {
  notCompiledYet("a function call");
}
EvalResultsPtr Compiler::evaluateCondExpr(const ExpressionPtr&, const ResourcesPtr&) {
  notCompiledYet("'?:'");
}
EvalResultsPtr Compiler::evaluateReturn(const ExpressionPtr&, const ResourcesPtr&) {
  notCompiledYet("return");
}

}  // namespace orvex::awg
