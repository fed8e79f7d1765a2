#pragma once
// The one registry of the functions a sequencer program calls without
// defining them: built-ins, compile-time maths and waveform functions. It
// resolves a called name, runs the function and collects what the compiled
// image needs to know about the program (external trigger source, required
// device options, written node registers).

#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"
#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"
#include "oxAWG/oxAWGCompilerLib/CustomFunctionsException.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/EvalResults.hpp"
#include "oxAWG/oxAWGCompilerLib/MathCompiler.hpp"
#include "oxAWG/oxAWGCompilerLib/NodeRegister.hpp"
#include "oxAWG/oxAWGCompilerLib/VarType.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvex::awg {

class Resources;
class Wavetable;
class WaveformGenerator;

// A built-in's name as the program writes it and the device types it serves
// (0: none, -1: it makes no device check).
struct BuiltinRegistration {
  const char* name;
  int32_t mask;
};

class CustomFunctions {
 public:
  using Arguments = std::vector<EvalResultValue>;
  using BuiltinFunction = std::function<EvalResultsPtr(const Arguments&, std::shared_ptr<Resources>)>;
  using WarningCallback = std::function<void(const std::string&)>;

  CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
                  std::shared_ptr<Wavetable> wavetable, std::shared_ptr<WaveformGenerator> waveformGenerator,
                  std::shared_ptr<AsmCommands> asmCommands, WarningCallback warningCallback);
  CustomFunctions(const CustomFunctions&) = delete;
  CustomFunctions& operator=(const CustomFunctions&) = delete;

  EvalResultsPtr call(const std::string& name, const Arguments& args,
                      const std::shared_ptr<Resources>& resources);
  bool hasFunction(const std::string& name) const;

  // The fixed name tables, in registration order.
  static const std::vector<BuiltinRegistration>& registrations();
  static const std::vector<std::pair<std::string, std::vector<std::string>>>& deprecations();
  static const std::set<std::string>& fifoIncompatibleNames();

  // What the front end writes into the image once evaluation has finished.
  int32_t externalTriggerSource() const { return externalTriggerSource_; }
  const std::set<std::string>& requiredOptions() const { return requiredOptions_; }
  const std::vector<uint32_t>& nodeWrites() const { return nodeWrites_; }

  // Checks and records shared by the built-ins.
  void checkDeviceSupport(const std::string& name, uint32_t mask) const;
  void setExternalTriggerSource(uint32_t source);
  bool hasOption(const std::string& option);
  uint32_t oscillatorMask();
  bool isOscillatorMaskAllowed(uint32_t mask);
  void recordNodeWrite(uint32_t address, uint32_t value);
  EvalResultsPtr storeOptionalSecondArgument(const Arguments& args, EvalResultsPtr results) const;
  // In 64 bits: a length within one step of 2^32 does not wrap to 0.
  uint64_t alignPlayLength(uint32_t length) const;
  void checkWaveformSize(const WaveformPtr& waveform, uint32_t minLength) const;
  void checkDigTriggerMinLength(const WaveformPtr& waveform) const;

  // Constant register stores.
  EvalResultsPtr storePlayLength(uint32_t length) const;
  EvalResultsPtr storeSweepCommand(uint32_t command, EvalResultsPtr results) const;
  EvalResultsPtr storeRegisterPair(uint64_t number, uint32_t lowAddress, uint32_t highAddress,
                                   EvalResultsPtr results) const;

  // Compile-time functions.
  EvalResultsPtr callMathFunction(const std::string& name, const Arguments& args) const;
  EvalResultsPtr callMathFunction(const std::string& name, const MathCompiler::Function& function,
                                  const Arguments& args) const;
  EvalResultsPtr callWaveformGenerator(const std::string& name, const Arguments& args,
                                       const std::shared_ptr<Resources>& resources);
  EvalResultsPtr generate(const Arguments& args, std::shared_ptr<Resources> resources);

  // Node registers: the table of the configured device type, built on the
  // first lookup and kept for the registry's life. A built-in that writes a
  // node looks its path up and records the write as
  // recordNodeWrite(reg.address, reg.wordCount()).
  NodeRegister lookupNodeRegister(const std::string& path);
  void ensureNodeRegisterMap();
  // Null until the first lookup.
  const NodeRegisterMap* nodeRegisterTable() const { return nodeRegisterTable_.get(); }

 private:
  std::unique_ptr<NodeRegisterMap> nodeRegisterTable_;

 private:
  void bind(const std::string& name, BuiltinFunction function);
  void appendConstantStore(AsmCommands::AsmList& list, int32_t reg, uint32_t number, uint32_t address) const;

  // Built-ins of the same form as the table's entries, bound under a name.
  using BuiltinMember = EvalResultsPtr (CustomFunctions::*)(const Arguments&,
                                                            const std::shared_ptr<Resources>&);
  void bindMember(const std::string& name, BuiltinMember member);

  // Delays, trigger waits, oscillator-phase and demodulator-sample waits.
  void bindWaitBuiltins();
  EvalResultsPtr wait(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitWave(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitPlayQueueEmpty(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitAnaTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitDigTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitDIOTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitKSyncTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitCntTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitQAResultTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitDemodOscPhase(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitSineOscPhase(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr waitDemodSample(const Arguments& args, const std::shared_ptr<Resources>& resources);
  // Loads `value` into a fresh register, appends the load and returns the
  // register.
  int32_t loadFreshRegister(AsmCommands::AsmList& list, int32_t value) const;
  // The same, the register taken before the value is converted.
  int32_t loadFreshRegister(AsmCommands::AsmList& list, const Value& value) const;
  // A predefined constant of the program as an integer.
  static int32_t intConstant(const std::shared_ptr<Resources>& resources, const std::string& name);
  // Waits until every input of the trigger mask `mask` is set.
  void appendMaskWait(AsmCommands::AsmList& list, int32_t mask) const;
  // Waits on the trigger bit whose index is the named constant.
  void appendIndexWait(AsmCommands::AsmList& list, const std::shared_ptr<Resources>& resources,
                       const std::string& indexName) const;

  // DIO, trigger and counter I/O, feedback data and table entries.
  void bindIOBuiltins();
  EvalResultsPtr setDIO(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getDIO(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getDIOTriggered(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr setID(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr setTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getAnaTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getDigTrigger(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getCnt(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getKSyncData(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getFeedback(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr executeTableEntry(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr readDIO(const char* name, AsmEntry (AsmCommands::*load)(int32_t) const,
                         const Arguments& args);
  EvalResultsPtr readTriggerBit(const char* name, const char* maskPrefix, const char* labelPrefix,
                                const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr readFeedbackData(const char* name, bool acceptsQAData, const Arguments& args,
                                  const std::shared_ptr<Resources>& resources);
  // Appends the store of a const, cvar or var argument through `store`;
  // false, with nothing appended, for any other type.
  bool appendArgumentStore(AsmCommands::AsmList& list, const EvalResultValue& argument,
                           AsmEntry (AsmCommands::*store)(int32_t) const) const;

  // The play built-ins: waveform plays and loads, and plays of silence.
  enum class PlayWaveMode : uint32_t { prefetch = 0, play = 1, playNow = 3, playDigTrigger = 4 };
  void bindPlayBuiltins();
  EvalResultsPtr playWaveCommon(const Arguments& args, PlayWaveMode mode);
  EvalResultsPtr playSilence(const Arguments& args, bool hold);

  // Indexed, auxiliary and DIO plays, explicit wave indices and plays on
  // DIO and KSync data.
  void bindIndexedPlayBuiltins();
  // mode 1: playWaveIndexed, 2: playAuxWaveIndexed, 3: playWaveIndexedNow.
  EvalResultsPtr playWaveIndexedCommon(const Arguments& args, uint32_t mode);
  EvalResultsPtr assignWaveIndex(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr playAuxWave(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr playDIOWave(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr setWaveDIO(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr playWaveDIO(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr playWaveKSync(const Arguments& args, const std::shared_ptr<Resources>& resources);
  // The waveform of the compiled core on the auxiliary outputs: one value
  // per output, the outputs no slot names filled with zeros.
  WaveformPtr auxCoreWaveform(const std::vector<struct ChannelWave>& slots, const std::string& name,
                              bool& firstSlotEmpty);
  // A core that plays nothing for `length` samples while the others play.
  void appendSilentCore(EvalResults& results, uint32_t length, uint32_t cycles);

 public:
  // Node writes from a program and the two helpers they share with other
  // built-ins. The sample rate is the program's "DEVICE_SAMPLE_RATE" where
  // `resources` know it, else the device's.
  double deviceSampleRate(const std::shared_ptr<Resources>& resources) const;
  EvalResultsPtr appendCoreSync(EvalResultsPtr results) const;
  // `caller` names the built-in in a refusal of the value.
  EvalResultsPtr writeNode(const EvalResultValue& path, const EvalResultValue& value,
                           const EvalResultValue& factor, const std::shared_ptr<Resources>& resources,
                           const char* caller);

 private:
  void bindNodeWriteBuiltins();
  EvalResultsPtr setInt(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr setDouble(const Arguments& args, const std::shared_ptr<Resources>& resources);
  // Oscillator phase, frequency and sweep built-ins.
  void bindOscillatorBuiltins();
  EvalResultsPtr setSinePhase(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr incrementSinePhase(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr sinePhaseStore(const char* name, uint32_t baseAddress, const Arguments& args);
  EvalResultsPtr resetOscPhase(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr configFreqSweep(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr setSweepStep(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr setOscFreq(const Arguments& args, const std::shared_ptr<Resources>& resources);
  // Records a written node when the device's table has it; a missing node
  // records nothing and is no error.
  void recordNodeWriteIfKnown(const std::string& path);
  // Selects the oscillator and waits for the sweep unit; returns the
  // register that holds the index.
  int32_t appendOscillatorSelect(EvalResultsPtr results, int32_t oscillator) const;

  // User registers, timing and synchronisation, program messages, random
  // numbers and the quantum-analyzer starts.
  void bindUserRegisterBuiltins();
  EvalResultsPtr setUserReg(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getUserReg(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getSweeperLength(const Arguments& args, const std::shared_ptr<Resources>& resources);
  void bindTimingBuiltins();
  EvalResultsPtr now(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr at(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr sync(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr setRate(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr setPrecompClear(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr resetRTLoggerTimestamp(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr lock(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr unlock(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr lockCommon(const Arguments& args, bool locking);
  void bindMessageBuiltins();
  EvalResultsPtr error(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr info(const Arguments& args, const std::shared_ptr<Resources>& resources);
  void bindRandomBuiltins();
  EvalResultsPtr randomSeed(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr setPRNGSeed(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr setPRNGRange(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getPRNGValue(const Arguments& args, const std::shared_ptr<Resources>& resources);
  void bindQABuiltins();
  EvalResultsPtr startQA(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr startQAResult(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr startQAMonitor(const Arguments& args, const std::shared_ptr<Resources>& resources);
  EvalResultsPtr getQAResult(const Arguments& args, const std::shared_ptr<Resources>& resources);
  // Writes `word` and then `trigger` alone to the trigger output.
  EvalResultsPtr pulseTrigger(int32_t word, int32_t trigger) const;

 public:
  // The text of an error or info call: the first argument is the format,
  // the others fill it. `name` names the built-in in refusals.
  std::string formatUserMessage(const Arguments& args, const std::string& name) const;

 private:
 public:
  // The waveform that one core plays for its slot arguments: the one named,
  // grown to `commonLength`, or several interleaved. Results made for
  // another core than the compiled one stay out of the program's table.
  WaveformPtr makePlayWaveform(const Arguments& values, uint16_t channelLimit, bool aux,
                               const std::string& functionName, uint32_t commonLength, bool otherCore);

 private:
  const AWGCompilerConfig& config_;
  const DeviceConstants& deviceConstants_;
  std::shared_ptr<Wavetable> wavetable_;
  std::shared_ptr<Wavetable> ownWavetable_;
  std::shared_ptr<WaveformGenerator> waveformGenerator_;
  std::shared_ptr<AsmCommands> asmCommands_;
  std::unordered_map<std::string, BuiltinFunction> builtinTable_;
  std::unordered_map<std::string, std::vector<std::string>> deprecatedAliases_;
  MathCompiler mathCompiler_;
  std::vector<uint32_t> nodeWrites_;
  WarningCallback warningCallback_;
  int32_t externalTriggerSource_ = 0;
  std::set<std::string> requiredOptions_;
};

// A result holding one value of `type` (no register) and no instructions.
EvalResultsPtr makeEvalResults(VarType type);

// Reseeds `engine` from the system's random source. A failed draw throws
// and leaves the engine as it was.
void reseedRandomEngine(std::mt19937_64& engine);

}  // namespace orvex::awg
