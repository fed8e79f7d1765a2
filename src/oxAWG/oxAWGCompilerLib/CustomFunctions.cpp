#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <utility>

namespace orvex::awg {

namespace {

constexpr int32_t kNoCheck = -1;

}  // namespace

const std::vector<BuiltinRegistration>& CustomFunctions::registrations() {
  static const std::vector<BuiltinRegistration> table = {
      {"setDIO", "23.160", kNoCheck},
      {"getDIO", "23.160", kNoCheck},
      {"getDIOTriggered", "23.160", kNoCheck},
      {"getKSyncData", "23.162", 62},
      {"getFeedback", "23.162", 62},
      {"setID", "23.160", 55},
      {"setReadoutRegisterAddress", "23.160", 55},
      {"setSeqIndex", "23.160", 55},
      {"assignWaveIndex", "23.121", 55},
      {"prefetch", "23.111", 2},
      {"prefetchIndexed", "23.120", 0},
      {"playWave", "23.111", 55},
      {"playWaveNow", "23.111", 5},
      {"playWaveIndexed", "23.120", 5},
      {"playWaveIndexedNow", "23.120", 5},
      {"playAuxWave", "23.130", 5},
      {"playAuxWaveIndexed", "23.120", 5},
      {"playDIOWave", "23.130", 5},
      {"playWaveDIO", "23.132", 50},
      {"playWaveKSync", "23.132", 50},
      {"playWaveDigTrigger", "23.111", 2},
      {"playZero", "23.131", 63},
      {"playHold", "23.131", 50},
      {"wait", "23.140", kNoCheck},
      {"waitWave", "23.140", 55},
      {"waitTrigger", "23.141", kNoCheck},
      {"waitAnaTrigger", "23.141", 5},
      {"waitDigTrigger", "23.141", kNoCheck},
      {"waitDIOTrigger", "23.141", kNoCheck},
      {"waitKSyncTrigger", "23.141", 62},
      {"waitCntTrigger", "23.141", 2},
      {"waitOscPhaseOfDemod", "23.142", 1},
      {"waitDemodOscPhase", "23.142", 1},
      {"waitSineOscPhase", "23.142", 50},
      {"resetOscPhase", "23.150", 62},
      {"setSinePhase", "23.150", 50},
      {"incrementSinePhase", "23.150", 50},
      {"waitDemodSample", "23.142", 1},
      {"waitPlayQueueEmpty", "23.140", 2},
      {"setTrigger", "23.160", kNoCheck},
      {"getTrigger", "23.161", kNoCheck},
      {"getAnaTrigger", "23.161", 5},
      {"getDigTrigger", "23.161", kNoCheck},
      {"setInt", "23.112", 7},
      {"setDouble", "23.112", 7},
      {"randomSeed", "23.172", 55},
      {"generate", "23.103", kNoCheck},
      {"setUser", "23.170", 63},
      {"getUser", "23.170", 63},
      {"setUserReg", "23.170", 63},
      {"getUserReg", "23.170", 63},
      {"getSweeperLength", "23.170", 5},
      {"setRate", "23.171", 55},
      {"setPrecompClear", "23.171", 2},
      {"setWaveDIO", "23.130", 2},
      {"now", "23.171", 5},
      {"at", "23.171", 5},
      {"error", "23.171", kNoCheck},
      {"info", "23.171", kNoCheck},
      {"lock", "23.171", 5},
      {"unlock", "23.171", 5},
      {"sync", "23.171", 55},
      {"getCnt", "23.161", 2},
      {"waitQAResultTrigger", "23.141", 4},
      {"getQAResult", "23.173", 4},
      {"startQAResult", "23.173", 4},
      {"startQAMonitor", "23.173", 4},
      {"executeTableEntry", "23.162", 50},
      {"setPRNGSeed", "23.172", 50},
      {"getPRNGValue", "23.172", 50},
      {"setPRNGRange", "23.172", 50},
      {"startQA", "23.173", 12},
      {"resetRTLoggerTimestamp", "23.171", 54},
      {"configFreqSweep", "23.151", 56},
      {"setSweepStep", "23.151", 56},
      {"setOscFreq", "23.151", 56},
  };
  return table;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& CustomFunctions::deprecations() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"setUser", {"setUserReg"}},
      {"getUser", {"getUserReg"}},
      {"getTrigger", {"getDigTrigger", "getAnaTrigger"}},
      {"waitOscPhaseOfDemod", {"waitDemodOscPhase"}},
      {"startQAResult", {"startQA"}},
      {"startQAMonitor", {"startQA"}},
      {"setReadoutRegisterAddress", {"startQA"}},
  };
  return table;
}

const std::set<std::string>& CustomFunctions::fifoIncompatibleNames() {
  static const std::set<std::string> names = {"prefetchIndexed", "playWaveNow", "playWaveIndexed",
                                              "playWaveIndexedNow", "playDIOWave"};
  return names;
}

CustomFunctions::CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
                                 std::shared_ptr<Wavetable> wavetable,
                                 std::shared_ptr<WaveformGenerator> waveformGenerator,
                                 std::shared_ptr<AsmCommands> asmCommands, WarningCallback warningCallback)
    : config_(config),
      deviceConstants_(deviceConstants),
      wavetable_(std::move(wavetable)),
      ownWavetable_(std::make_shared<Wavetable>(deviceConstants, config.waveformMemoryBase, config.waveCacheLimit,
                                                config.waveCacheDirectory)),
      waveformGenerator_(std::move(waveformGenerator)),
      asmCommands_(std::move(asmCommands)),
      warningCallback_(std::move(warningCallback)) {
  builtinTable_.max_load_factor(1.0F);
  deprecatedAliases_.max_load_factor(1.0F);
  // Every name answers from the start: a name added to the table without a
  // body says so by name instead of quietly returning nothing.
  for (const BuiltinRegistration& registration : registrations()) {
    std::string name = registration.name;
    bind(name, [name](const Arguments&, const std::shared_ptr<Resources>&) -> EvalResultsPtr {
      OX_THROW(OXInternalException("built-in function '" + name + "' is not available in this build"));
    });
  }
  bind("generate", [this](const Arguments& args, std::shared_ptr<Resources> resources) {
    return generate(args, std::move(resources));
  });
  bindWaitBuiltins();
  bindIOBuiltins();
  bindPlayBuiltins();
  bindIndexedPlayBuiltins();
  bindNodeWriteBuiltins();
  bindOscillatorBuiltins();
  bindUserRegisterBuiltins();
  bindTimingBuiltins();
  bindMessageBuiltins();
  bindRandomBuiltins();
  bindQABuiltins();
  for (const auto& [name, replacements] : deprecations()) {
    deprecatedAliases_[name] = replacements;
  }
}

void CustomFunctions::bind(const std::string& name, BuiltinFunction function) {
  builtinTable_[name] = std::move(function);
}

EvalResultsPtr CustomFunctions::call(const std::string& name, const Arguments& args,
                                     const std::shared_ptr<Resources>& resources) {
  // Deprecated and FIFO-refused names are all registered built-ins, so a
  // name that is none (a compile-time function) skips both checks.
  auto builtin = builtinTable_.find(name);
  if (builtin != builtinTable_.end()) {
    auto alias = deprecatedAliases_.find(name);
    if (alias != deprecatedAliases_.end()) {
      const std::vector<std::string>& replacements = alias->second;
      if (replacements.size() == 2) {
        warningCallback_(formatMessageSSS(53, name, replacements[0], replacements[1]));
      } else if (replacements.size() == 1) {
        warningCallback_(formatMessageSS(52, name, replacements[0]));
      } else {
        OX_THROW(CustomFunctionsException(formatMessageS(54, name)));
      }
    }
    if (config_.fifoPlayMode && fifoIncompatibleNames().count(name) != 0) {
      OX_THROW(CustomFunctionsException(formatMessageS(55, name)));
    }
    return builtin->second(args, resources);
  }
  const MathCompiler::Function math = mathCompiler_.find(name, static_cast<uint32_t>(args.size()));
  if (math) {
    return callMathFunction(name, math, args);
  }
  return callWaveformGenerator(name, args, resources);
}

bool CustomFunctions::hasFunction(const std::string& name) const {
  return builtinTable_.count(name) != 0 || deprecatedAliases_.count(name) != 0 ||
         mathCompiler_.hasFunction(name, 0, true) || waveformGenerator_->isFunction(name);
}

EvalResultsPtr makeEvalResults(VarType type) {
  auto results = std::make_shared<EvalResults>();
  EvalResultValue value;
  value.varType = type;
  results->values.push_back(std::move(value));
  return results;
}

}  // namespace orvex::awg
