#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <utility>

namespace orvex::awg {

namespace {

// Marks a built-in that makes no device check. It has every bit set, so it must be told apart from
// a real mask before any bit test.
constexpr int32_t kNoCheck = -1;

}  // namespace

// The tables below are made once and never destroyed: a compile may run on
// another thread while the process exits.
const std::vector<BuiltinRegistration>& CustomFunctions::registrations() {
  // The constructor reads only the names from this table, and call does not look at the masks. An
  // entry here therefore makes a name known, but does not by itself restrict it to a device.
  static const auto* table = new const std::vector<BuiltinRegistration>{
      {"setDIO", kNoCheck},
      {"getDIO", kNoCheck},
      {"getDIOTriggered", kNoCheck},
      {"getKSyncData", 62},
      {"getFeedback", 62},
      {"setID", 55},
      {"setReadoutRegisterAddress", 55},
      {"setSeqIndex", 55},
      {"assignWaveIndex", 55},
      {"prefetch", 2},
      {"prefetchIndexed", 0},
      {"playWave", 55},
      {"playWaveNow", 5},
      {"playWaveIndexed", 5},
      {"playWaveIndexedNow", 5},
      {"playAuxWave", 5},
      {"playAuxWaveIndexed", 5},
      {"playDIOWave", 5},
      {"playWaveDIO", 50},
      {"playWaveKSync", 50},
      {"playWaveDigTrigger", 2},
      {"playZero", 63},
      {"playHold", 50},
      {"wait", kNoCheck},
      {"waitWave", 55},
      {"waitTrigger", kNoCheck},
      {"waitAnaTrigger", 5},
      {"waitDigTrigger", kNoCheck},
      {"waitDIOTrigger", kNoCheck},
      {"waitKSyncTrigger", 62},
      {"waitCntTrigger", 2},
      {"waitOscPhaseOfDemod", 1},
      {"waitDemodOscPhase", 1},
      {"waitSineOscPhase", 50},
      {"resetOscPhase", 62},
      {"setSinePhase", 50},
      {"incrementSinePhase", 50},
      {"waitDemodSample", 1},
      {"waitPlayQueueEmpty", 2},
      {"setTrigger", kNoCheck},
      {"getTrigger", kNoCheck},
      {"getAnaTrigger", 5},
      {"getDigTrigger", kNoCheck},
      {"setInt", 7},
      {"setDouble", 7},
      {"randomSeed", 55},
      {"generate", kNoCheck},
      {"setUser", 63},
      {"getUser", 63},
      {"setUserReg", 63},
      {"getUserReg", 63},
      {"getSweeperLength", 5},
      {"setRate", 55},
      {"setPrecompClear", 2},
      {"setWaveDIO", 2},
      {"now", 5},
      {"at", 5},
      {"error", kNoCheck},
      {"info", kNoCheck},
      {"lock", 5},
      {"unlock", 5},
      {"sync", 55},
      {"getCnt", 2},
      {"waitQAResultTrigger", 4},
      {"getQAResult", 4},
      {"startQAResult", 4},
      {"startQAMonitor", 4},
      {"executeTableEntry", 50},
      {"setPRNGSeed", 50},
      {"getPRNGValue", 50},
      {"setPRNGRange", 50},
      {"startQA", 12},
      {"resetRTLoggerTimestamp", 54},
      {"configFreqSweep", 56},
      {"setSweepStep", 56},
      {"setOscFreq", 56},
  };
  return *table;
}

// Each old name maps to one or two replacements, the only counts for which call has a warning
// text. An entry with an empty list turns the name into an error instead, and so does one with
// more than two.
const std::vector<std::pair<std::string, std::vector<std::string>>>& CustomFunctions::deprecations() {
  static const auto* table = new const std::vector<std::pair<std::string, std::vector<std::string>>>{
      {"setUser", {"setUserReg"}},
      {"getUser", {"getUserReg"}},
      {"getTrigger", {"getDigTrigger", "getAnaTrigger"}},
      {"waitOscPhaseOfDemod", {"waitDemodOscPhase"}},
      {"startQAResult", {"startQA"}},
      {"startQAMonitor", {"startQA"}},
      {"setReadoutRegisterAddress", {"startQA"}},
  };
  return *table;
}

// A name listed here is refused only while the configuration's FIFO play mode is on; otherwise it
// runs as usual.
const std::set<std::string>& CustomFunctions::fifoIncompatibleNames() {
  static const auto* names = new const std::set<std::string>{
      "prefetchIndexed", "playWaveNow", "playWaveIndexed", "playWaveIndexedNow", "playDIOWave"};
  return *names;
}

// The configuration and the device constants are kept as references, so both must outlive this
// object. The shared parts are held by shared pointer. A second wavetable is made here from the
// configured memory base and cache settings, apart from the one passed in.
CustomFunctions::CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
                                 std::shared_ptr<Wavetable> wavetable,
                                 std::shared_ptr<WaveformGenerator> waveformGenerator,
                                 std::shared_ptr<AsmCommands> asmCommands, WarningCallback warningCallback)
    : config_(config),
      deviceConstants_(deviceConstants),
      wavetable_(std::move(wavetable)),
      ownWavetable_(std::make_shared<Wavetable>(deviceConstants, config.waveformMemoryBase,
                                                config.waveCacheLimit, config.waveCacheDirectory)),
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
  // The bound functions keep a pointer to this object. A copy would hold functions that still act
  // on the original, which is why the class must not be copyable.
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

// Assigns rather than inserts, so binding a name again replaces its function without notice.
void CustomFunctions::bind(const std::string& name, BuiltinFunction function) {
  builtinTable_[name] = std::move(function);
}

EvalResultsPtr CustomFunctions::call(const std::string& name, const Arguments& args,
                                     const std::shared_ptr<Resources>& resources) {
  // Deprecated and FIFO-refused names are all registered built-ins, so a
  // name that is none (a compile-time function) skips both checks.
  auto builtin = builtinTable_.find(name);
  // A built-in wins over a maths or waveform function of the same name, whatever the number of
  // arguments.
  if (builtin != builtinTable_.end()) {
    auto alias = deprecatedAliases_.find(name);
    if (alias != deprecatedAliases_.end()) {
      const std::vector<std::string>& replacements = alias->second;
      // A deprecated name still runs after its warning. For example, getTrigger has two
      // replacements and gives message 53 with both names, while setUser has one and gives message
      // 52.
      if (replacements.size() == 2) {
        warningCallback_(formatMessageSSS(53, name, replacements[0], replacements[1]));
      } else if (replacements.size() == 1) {
        warningCallback_(formatMessageSS(52, name, replacements[0]));
      } else {
        OX_THROW(CustomFunctionsException(formatMessageS(54, name)));
      }
    }
    // This follows the deprecation step, so a name found in both tables would give its warning
    // first and then be refused.
    if (config_.fifoPlayMode && fifoIncompatibleNames().count(name) != 0) {
      OX_THROW(CustomFunctionsException(formatMessageS(55, name)));
    }
    return builtin->second(args, resources);
  }
  // The lookup uses the number of arguments as well as the name. A maths name called with a count
  // that has no match is therefore not caught here and goes on to the waveform generator.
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
