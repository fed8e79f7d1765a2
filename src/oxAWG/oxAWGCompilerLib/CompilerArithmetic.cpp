// "+", "-", "*", "/" and "%". Compile-time operands fold in double
// arithmetic; a var operand turns the operation into instructions on a
// fresh register (only "+", "-" and "*" by a natural number reach run time);
// wave operands make new waveforms. Any other pairing is an error message
// and an empty result, and the evaluation goes on.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerOperands.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <cmath>
#include <functional>

namespace orvex::awg {

using operands::Kind;
using operands::kindOf;
using operands::single;
using operands::typeName;

namespace {

// Takes the list by value, so its entries can be moved out one at a time; they land behind what
// result already holds, in their given order.
void append(EvalResults& result, AsmCommands::AsmList entries) {
  for (AsmEntry& entry : entries) result.asmList.push_back(std::move(entry));
}

// Two compile-time operands as one: const only when both are const.
EvalResultsPtr fold(const EvalResults& left, const EvalResults& right,
                    const std::function<double(double, double)>& operation) {
  // Both operands are dereferenced without a null test, so callers must first have established
  // through kindOf that each is a single constant.
  const EvalResultValue& l = *single(left);
  const EvalResultValue& r = *single(right);
  auto result = std::make_shared<EvalResults>();
  // The type, the tag and the number are combined separately. The -1 fills the register slot,
  // because a folded value lives in no register.
  result->setValue(combineVarTypes(l.varType, r.varType), combineValueTags(l.tag, r.tag),
                   Value(operation(l.value.toDouble(), r.value.toDouble())), -1);
  return result;
}

// A wave operand carries the name of its waveform as its value, and the length is looked up under
// that name. The caller must already know that the operand is a single wave.
uint32_t lengthOf(const Wavetable& table, const EvalResults& wave) {
  return table.getWaveformLength(single(wave)->value.toString());
}

// var op var: a copy of the left in a fresh register, then the right
// combined into it.
EvalResultsPtr combineRegisters(const AsmCommands& commands, EvalResults& left, EvalResults& right,
                                AsmEntry (AsmCommands::*combine)(int32_t, int32_t) const) {
  auto result = std::make_shared<EvalResults>();
  const int32_t reg = newRegister();
  // The code of both operands has to run before the copy below, since that code may be what fills
  // the registers the copy and the combination read.
  result->appendAsm(std::move(left));
  result->appendAsm(std::move(right));
  // Adding 0 copies the left register. Combining straight into it would overwrite the operand, so
  // x - y would change x; with the copy, reg becomes x and then x - y.
  append(*result, commands.addi(reg, single(left)->reg, 0));
  result->asmList.push_back((commands.*combine)(reg, single(right)->reg));
  result->setRegisterValue(eVAR, reg);
  return result;
}

}  // namespace

// Picks the branch by the pair of operand kinds. Branches that emit code move the instructions out
// of the operand, so a caller must not expect to find them there afterwards.
EvalResultsPtr Compiler::add(const EvalResultsPtr& left, const EvalResultsPtr& right, const ResourcesPtr&) {
  auto result = std::make_shared<EvalResults>();
  const Kind l = kindOf(*left);
  const Kind r = kindOf(*right);

  if (l == Kind::var && r == Kind::constant) {
    const int32_t reg = newRegister();
    result->appendAsm(std::move(*left));
    // The operand's register is read after its instructions were moved out, which relies on
    // appendAsm leaving the operand's values in place.
    append(*result, asmCommands_->addi(reg, single(*left)->reg, single(*right)->value));
    result->setRegisterValue(eVAR, reg);
  } else if (l == Kind::constant && r == Kind::var) {
    // Addition commutes, so 5 + x becomes the same single addi on x's register as x + 5.
    const int32_t reg = newRegister();
    result->appendAsm(std::move(*right));
    append(*result, asmCommands_->addi(reg, single(*right)->reg, single(*left)->value));
    result->setRegisterValue(eVAR, reg);
  } else if (l == Kind::var && r == Kind::var) {
    return combineRegisters(*asmCommands_, *left, *right, &AsmCommands::addr);
  } else if (l == Kind::constant && r == Kind::constant) {
    return fold(*left, *right, [](double a, double b) { return a + b; });
  } else if (l == Kind::string && r == Kind::string) {
    const EvalResultValue& a = *single(*left);
    const EvalResultValue& b = *single(*right);
    result->setValue(eSTRING, combineValueTags(a.tag, b.tag), Value(a.value.toString() + b.value.toString()),
                     -1);
  } else if (l == Kind::wave && r == Kind::wave) {
    return combineWaves("add", left, right);
  } else if (l == Kind::wave && r == Kind::constant) {
    // An operand that taggedArg accepts is handed back as it stands: the constant is dropped, no
    // length is looked up and no constant wave is made.
    if (operands::taggedArg(*left)) return left;
    // The constant is spread over a wave exactly as long as the operand, so that wave plus
    // constant can take the same path as wave plus wave.
    return combineWaves("add", left,
                        makeConstantWave(lengthOf(*wavetable_, *left), single(*right)->value.toDouble()));
  } else if (l == Kind::constant && r == Kind::wave) {
    if (operands::taggedArg(*right)) return right;
    return combineWaves(
        "add", makeConstantWave(lengthOf(*wavetable_, *right), single(*left)->value.toDouble()), right);
  } else {
    error(currentLine_, formatMessageSS(112, typeName(*left), typeName(*right)));
  }
  return result;
}

EvalResultsPtr Compiler::subtract(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                  const ResourcesPtr&) {
  auto result = std::make_shared<EvalResults>();
  const Kind l = kindOf(*left);
  const Kind r = kindOf(*right);

  if (l == Kind::var && r == Kind::constant) {
    // Negated as a 32-bit pattern, so the most negative value stays itself
    // instead of overflowing.
    const uint32_t k = static_cast<uint32_t>(single(*right)->value.toInt());
    const int32_t reg = newRegister();
    result->appendAsm(std::move(*left));
    // For x - 5, 0u - 5 is 4294967291, which read as a signed number is -5, so one addi of -5 does
    // the subtraction.
    append(*result, asmCommands_->addi(reg, single(*left)->reg, static_cast<int32_t>(0u - k)));
    result->setRegisterValue(eVAR, reg);
  } else if (l == Kind::constant && r == Kind::var) {
    const int32_t reg = newRegister();
    result->appendAsm(std::move(*right));
    // The operands cannot be swapped as in add. For 10 - x the constant is first loaded into the
    // fresh register through register 0, then x is subtracted from it, which leaves x's own
    // register untouched.
    append(*result, asmCommands_->addi(reg, 0, single(*left)->value));
    result->asmList.push_back(asmCommands_->subr(reg, single(*right)->reg));
    result->setRegisterValue(eVAR, reg);
  } else if (l == Kind::var && r == Kind::var) {
    return combineRegisters(*asmCommands_, *left, *right, &AsmCommands::subr);
  } else if (l == Kind::constant && r == Kind::constant) {
    return fold(*left, *right, [](double a, double b) { return a - b; });
  } else if (l == Kind::wave && r == Kind::wave) {
    // Wave differences are sums with the right side scaled by -1, so combineWaves needs no
    // subtracting operation.
    return combineWaves("add", left, scaleByInteger(-1, right));
  } else if (l == Kind::wave && r == Kind::constant) {
    // Here the constant is negated before its wave is made: w - 0.25 adds a wave of -0.25, and w
    // itself needs no scaling.
    return combineWaves("add", left,
                        makeConstantWave(lengthOf(*wavetable_, *left), -single(*right)->value.toDouble()));
  } else if (l == Kind::constant && r == Kind::wave) {
    const EvalResultsPtr constant =
        makeConstantWave(lengthOf(*wavetable_, *right), single(*left)->value.toDouble());
    // The constant keeps its sign and the wave is scaled by -1, so 1 - w is computed as 1 + (-1 *
    // w).
    return combineWaves("add", constant, scaleByInteger(-1, right));
  } else {
    error(currentLine_, formatMessageSS(113, typeName(*left), typeName(*right)));
  }
  return result;
}

EvalResultsPtr Compiler::multiply(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                  const ResourcesPtr&) {
  const Kind l = kindOf(*left);
  const Kind r = kindOf(*right);
  // The helper expects the var first, hence the swapped arguments in the next line. Two vars match
  // no branch here and end in the error below.
  if (l == Kind::var && r == Kind::constant) return multiplyVarByConst(left, right);
  if (l == Kind::constant && r == Kind::var) return multiplyVarByConst(right, left);
  if (l == Kind::constant && r == Kind::constant) {
    return fold(*left, *right, [](double a, double b) { return a * b; });
  }
  if (l == Kind::wave && r == Kind::wave) return combineWaves("multiply", left, right);
  // scaleWave takes the constant first, whichever side of the operator it was written on.
  if (l == Kind::constant && r == Kind::wave) return scaleWave(left, right);
  if (l == Kind::wave && r == Kind::constant) return scaleWave(right, left);
  error(currentLine_, formatMessageSS(136, typeName(*left), typeName(*right)));
  return std::make_shared<EvalResults>();
}

EvalResultsPtr Compiler::multiplyVarByConst(const EvalResultsPtr& var, const EvalResultsPtr& constant) {
  auto result = std::make_shared<EvalResults>();
  // Tested as a double, before the conversion to unsigned: 2.5 differs from its floor and -3 is
  // below zero, so both are refused with a message and an empty result.
  const double k = single(*constant)->value.toDouble();
  // NaN fails the first comparison too.
  if (!(k == std::floor(k)) || k < 0) {
    error(currentLine_, formatMessage(134));
    return result;
  }
  // Comes after the check above, so an unusable factor is reported even for a tagged operand. The
  // var is returned with its own instructions and no multiplication is emitted.
  if (operands::taggedArg(*var) || operands::taggedArg(*constant)) return var;

  const uint32_t n = single(*constant)->value.toUint();
  const int32_t source = single(*var)->reg;
  const int32_t reg = newRegister();
  result->appendAsm(std::move(*var));
  if (n == 0) {
    // Without a one bit the loop below would emit nothing and leave reg unset, so zero gets its
    // own instruction. The operand's code is still kept ahead of it.
    result->asmList.push_back(asmCommands_->clearRegister(reg));
  } else {
    // Shift-and-add from the most significant one bit down.
    bool started = false;
    // For n = 10, binary 1010, bit 3 copies x, bit 2 shifts to 2x, bit 1 shifts to 4x and adds to
    // 5x, and bit 0 shifts to 10x.
    for (int bit = 31; bit >= 0; --bit) {
      // The shift must precede the test for a zero bit, because zero bits after the first one
      // still double the value. Leading zeros emit nothing, so small factors stay short.
      if (started) result->asmList.push_back(asmCommands_->ssl(reg));
      if (((n >> bit) & 1u) == 0) continue;
      if (started) {
        result->asmList.push_back(asmCommands_->addr(reg, source));
      } else {
        // The first one bit copies the source instead of adding to reg, which holds no defined
        // value yet.
        append(*result, asmCommands_->addi(reg, source, 0));
        started = true;
      }
    }
  }
  result->setRegisterValue(eVAR, reg);
  return result;
}

EvalResultsPtr Compiler::divide(const EvalResultsPtr& left, const EvalResultsPtr& right) {
  const Kind l = kindOf(*left);
  const Kind r = kindOf(*right);
  // Tested before the divisor is looked at, so a var divided by zero gets this message and not the
  // one for a zero divisor.
  if (l == Kind::var || r == Kind::var) {
    error(currentLine_, formatMessage(217));
  } else if (l == Kind::constant && r == Kind::constant) {
    if (single(*right)->value.toDouble() == 0.0) {
      error(currentLine_, formatMessage(40));
    } else {
      // The division is done on doubles, so 7 / 2 folds to 3.5 and is not truncated.
      return fold(*left, *right, [](double a, double b) { return a / b; });
    }
  } else if (l == Kind::constant && r == Kind::wave) {
    error(currentLine_, formatMessage(41));
  } else if (l == Kind::wave && r == Kind::constant) {
    const double divisor = single(*right)->value.toDouble();
    if (divisor == 0.0) {
      error(currentLine_, formatMessage(40));
    } else {
      // Dividing by 4 becomes scaling by 0.25. The reciprocal is written into the right operand
      // itself, so after this line it no longer holds the divisor.
      right->setDouble(1.0 / divisor);
      return scaleWave(right, left);
    }
  } else {
    error(currentLine_, formatMessageSS(137, typeName(*left), typeName(*right)));
  }
  // The error branches all end here; the successful ones have already returned.
  return std::make_shared<EvalResults>();
}

EvalResultsPtr Compiler::modulo(const EvalResultsPtr& left, const EvalResultsPtr& right) {
  // Fractions are allowed: 5.5 % 2 gives 1.5, and -7 % 3 gives -1. With a var or a wave on either
  // side the message below is reported.
  if (kindOf(*left) == Kind::constant && kindOf(*right) == Kind::constant) {
    // fmod keeps the dividend's sign; a zero divisor gives NaN.
    return fold(*left, *right, [](double a, double b) { return std::fmod(a, b); });
  }
  error(currentLine_, formatMessageSS(138, typeName(*left), typeName(*right)));
  return std::make_shared<EvalResults>();
}

}  // namespace orvex::awg
