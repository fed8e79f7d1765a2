// Random numbers at both ends: the run-time generator of the core, seeded,
// bounded and read through I/O addresses, and the compiler's own engine,
// which a program may take off its fixed seed.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <utility>

namespace orvex::awg {

namespace {

// The two setters write the first three addresses and getPRNGValue reads the fourth; no state is
// kept on the compiler's side between these calls.
constexpr uint32_t kSeedAddress = 116;
constexpr uint32_t kRangeLowAddress = 117;
constexpr uint32_t kRangeSizeAddress = 118;
constexpr uint32_t kValueAddress = 119;
constexpr double kSeedMaximum = 65535.0;
// One below the seed maximum because the size sent to the core is upper - lower + 1: bounds 0 and
// 65534 give 65535, the largest size that can arise.
constexpr int32_t kBoundMaximum = 65534;

void append(AsmCommands::AsmList& list, AsmCommands::AsmList&& entries) {
  for (AsmEntry& entry : entries) {
    list.push_back(std::move(entry));
  }
}

// One message serves a wrong count, a run-time bound and bounds in the wrong order. Bounds outside
// the limits use the same text but throw the value exception, which also takes an argument index.
[[noreturn]] void refuseRange() { OX_THROW(CustomFunctionsException(catalogueText(202))); }

}  // namespace

// std::random_device delivers 32 bits a time, so the distribution, whose default range is all of
// uint64_t, puts together a full 64-bit seed. Seeding replaces the whole engine state, so earlier
// draws have no influence on later ones. The device throws if its source cannot be opened.
void reseedRandomEngine(std::mt19937_64& engine) {
  std::random_device device("/dev/urandom");
  std::uniform_int_distribution<uint64_t> whole;
  const uint64_t seed = whole(device);
  engine.seed(seed);
}

void CustomFunctions::bindRandomBuiltins() {
  bindMember("randomSeed", &CustomFunctions::randomSeed);
  bindMember("setPRNGSeed", &CustomFunctions::setPRNGSeed);
  bindMember("setPRNGRange", &CustomFunctions::setPRNGRange);
  bindMember("getPRNGValue", &CustomFunctions::getPRNGValue);
}

EvalResultsPtr CustomFunctions::randomSeed(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("randomSeed", 55);
  if (!args.empty()) {
    OX_THROW(CustomFunctionsException(formatMessageCUZ(165, "randomSeed", 0, args.size())));
  }
  // This acts during compilation and the returned result has no instructions. Only draws made from
  // the compiler's engine after this call are affected; the core's own generator is seeded by
  // setPRNGSeed.
  reseedRandomEngine(randomGenerator());
  return std::make_shared<EvalResults>();
}

EvalResultsPtr CustomFunctions::setPRNGSeed(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("setPRNGSeed", 50);
  // A string or a wave is refused like a wrong count rather than dropped
  // without a word.
  if (args.size() != 1 ||
      (args[0].varType != eVAR && args[0].varType != eCONST && args[0].varType != eCVAR)) {
    OX_THROW(CustomFunctionsException(formatMessageC(64, "setPRNGSeed")));
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  const EvalResultValue& seed = args[0];
  // A run-time seed goes from its own register straight to the seed address. Its value is unknown
  // here, so the range checks below apply to compile-time seeds only.
  if (seed.varType == eVAR) {
    results->asmList.push_back(asmCommands_->suser(seed.reg, kSeedAddress));
    return results;
  }
  // Compared as a double, so that a number too large for an int is judged by its real size before
  // it is converted. Negative, zero and too large each have their own message: -1, 0 and 65536 are
  // refused, 65535 passes.
  const double value = seed.value.toDouble();
  if (value < 0.0) OX_THROW(CustomFunctionsValueException(catalogueText(199), 0));
  if (value == 0.0) OX_THROW(CustomFunctionsValueException(catalogueText(200), 0));
  if (value > kSeedMaximum) OX_THROW(CustomFunctionsValueException(catalogueText(201), 0));
  const int32_t reg = loadFreshRegister(results->asmList, seed.value);
  results->asmList.push_back(asmCommands_->suser(reg, kSeedAddress));
  return results;
}

EvalResultsPtr CustomFunctions::setPRNGRange(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("setPRNGRange", 50);
  if (args.size() != 2) refuseRange();
  // Both bounds must be known now, because the size is worked out by the compiler and not by the
  // core.
  if (args[0].varType == eVAR || args[1].varType == eVAR) refuseRange();
  const int32_t lower = args[0].value.toInt();
  const int32_t upper = args[1].value.toInt();
  if (lower < 0 || upper < 0 || lower > kBoundMaximum || upper > kBoundMaximum) {
    OX_THROW(CustomFunctionsValueException(catalogueText(202), 0));
  }
  // Equal bounds make a range of one value.
  if (lower > upper) refuseRange();
  EvalResultsPtr results = makeEvalResults(eVOID);
  const int32_t reg = newRegister();
  append(results->asmList, asmCommands_->addi(reg, 0, lower));
  results->asmList.push_back(asmCommands_->suser(reg, kRangeLowAddress));
  // The core takes a size and not an upper bound: 10 and 19 give 10. With the order checked above,
  // the size is at least 1. The low bound has been stored by now, so its register can be reused.
  append(results->asmList, asmCommands_->addi(reg, 0, upper - lower + 1));
  results->asmList.push_back(asmCommands_->suser(reg, kRangeSizeAddress));
  return results;
}

EvalResultsPtr CustomFunctions::getPRNGValue(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("getPRNGValue", 50);
  if (!args.empty()) OX_THROW(CustomFunctionsException(formatMessageC(63, "getPRNGValue")));
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = newRegister();
  // Each use of the built-in emits its own read into a new register, so two uses in one expression
  // do not share a value.
  results->asmList.push_back(asmCommands_->luser(reg, kValueAddress));
  results->setRegisterValue(eVAR, reg);
  return results;
}

}  // namespace orvex::awg
