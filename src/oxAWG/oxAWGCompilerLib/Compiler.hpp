#pragma once
// The program evaluator: walks the syntax tree of one sequencer program in
// its scopes and turns it into instruction entries, compile-time values, a
// flow graph and messages. `compile` runs the stages around it, from the
// program text to the planned, optimised instruction list.
//
// `evaluate` is the one recursive entry point; it dispatches every node by
// its kind. The evaluators of statements and the operations behind the
// operators are virtual so that each construct has exactly one entry point,
// which a test can stand in for. A program error is a message (and the error
// flag), and evaluation goes on; only internal errors, the nesting limit and
// a cancelled compile end it by exception.
//
// One object is used by one thread at a time; the numbering it draws
// (registers, labels, asm ids, flow-graph ids) is per thread.

#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"
#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"
#include "oxAWG/oxAWGCompilerLib/CompilerMessageList.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/EvalResults.hpp"
#include "oxAWG/oxAWGCompilerLib/Expression.hpp"
#include "oxAWG/oxAWGCompilerLib/FlowGraph.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"
#include "oxAWG/oxAWGCompilerLib/ProgressCallback.hpp"
#include "threading/cancel_callback.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

class CustomFunctions;
class Node;
class Prefetch;
class Resources;
class Wavetable;
class WaveformGenerator;

// The channel words of a compiled program, as the image stores them.
struct ChannelRecord {
  uint32_t mask;
  uint32_t flag;
};

class Compiler {
 public:
  using ExpressionPtr = std::shared_ptr<Expression>;
  using ResourcesPtr = std::shared_ptr<Resources>;
  // A reporter of one text at the current line, as the builders take it.
  using LineWarning = std::function<void(const std::string&)>;

  // At or above this many nested evaluations the compile ends.
  static constexpr uint64_t kDepthLimit = 500;

  // Makes the instruction builders for the configuration's device type, the
  // waveform functions and the built-in registry, and gives the wavetable
  // and the parse tracker this compiler's reporters. `config`,
  // `deviceConstants` and the wavetable must outlive the compiler.
  Compiler(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
           std::shared_ptr<Wavetable> wavetable);
  virtual ~Compiler();
  // The reporters handed out are bound to this object.
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // --- Compile pipeline and its results ---

  // Parses, evaluates, plans, allocates, optimises and annotates one
  // program; the records of every entry that is an instruction, a label or
  // a message. Messages stay readable after a throw. A program without
  // statements gives an empty list; a cancelled compile throws
  // OXInterruptException.
  std::vector<Assembler> compile(const std::string& source);
  // "\r\n" becomes "\n" when the text holds one (lone "\r" then stay);
  // otherwise every "\r" becomes "\n".
  static std::string normalizeLineEndings(const std::string& text);
  // The node writes the built-ins recorded.
  std::vector<uint32_t> getNodes() const;
  // Exactly one record: the planner's channel mask and flag of the last compile.
  std::vector<ChannelRecord> getChannels() const;
  bool isSampleRateRequired() const { return sampleRateRequired_; }
  // The flow graph as JSON when timing analysis is on, else empty.
  std::string getTimingJson() const;
  const std::vector<AsmEntry>& asmList() const { return asmList_; }
  // The scanner or parser reported an error in the last compile.
  bool parseFailed() const { return tracker_.hasError(); }
  // Told 0.0 at the start of each compile; without one a do-nothing sink is used.
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
    progressCallback_ = std::move(callback);
  }
  // The lines of every program parsed, in order.
  const std::vector<std::string>& sourceLines() const { return sourceLines_; }

  // --- Listings on standard output ---

  void printTree(const ExpressionPtr& node, const std::string& prefix) const;
  // An entry without instruction shows only its line and id unless
  // `showPlaceholders`.
  void printAsmList(bool showPlaceholders) const;

  // Also handed to the waveform generator. A true answer ends the compile
  // with OXInterruptException "Compiler interrupted." where it was asked.
  void setCancelCallback(std::weak_ptr<CancelCallback> callback);

  // --- Evaluation core ---

  // Null for a null node and for nodes that give nothing. Throws
  // CompilerException for the nesting limit and for node kinds that are
  // never evaluated.
  EvalResultsPtr evaluate(const ExpressionPtr& node, const ResourcesPtr& scope);
  EvalResultsPtr evaluateCommand(const ExpressionPtr& node, const ResourcesPtr& scope);
  EvalResultsPtr evaluateLabel(const ExpressionPtr& node);
  // A reference to a declared name, or the declaration of a single name by
  // the node's type. Scope errors become error messages.
  EvalResultsPtr evaluateVariable(const ExpressionPtr& node, const ResourcesPtr& scope);

  // --- Lists and literals; never null ---

  EvalResultsPtr evaluateArgList(const ExpressionPtr& node, const ResourcesPtr& scope);
  EvalResultsPtr evaluateDeclList(const ExpressionPtr& node, const ResourcesPtr& scope);
  // Stops after a statement that returned and hands its value to the scope.
  // Opens no scope of its own.
  EvalResultsPtr evaluateStatementList(const ExpressionPtr& node, const ResourcesPtr& scope);
  EvalResultsPtr evaluateValue(const ExpressionPtr& node);
  // The item evaluators: set the current line and take only the node kinds
  // a list of their sort may hold; they neither count depth nor ask to
  // cancel. Null for a null node.
  EvalResultsPtr evaluateArgument(const ExpressionPtr& node, const ResourcesPtr& scope);
  EvalResultsPtr evaluateStatement(const ExpressionPtr& node, const ResourcesPtr& scope);

  // --- Operators and element access; never null ---

  EvalResultsPtr evaluateOperator(const ExpressionPtr& node, const ResourcesPtr& scope);
  EvalResultsPtr evaluateArray(const ExpressionPtr& node, const ResourcesPtr& scope);

  // --- Statement evaluators ---

  virtual EvalResultsPtr evaluateFunctionDefinition(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr evaluateFunctionCall(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr evaluateIf(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr evaluateIfElse(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr evaluateSwitch(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr evaluateFor(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr evaluateWhile(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr evaluateDoWhile(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr evaluateRepeat(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr evaluateCondExpr(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr evaluateReturn(const ExpressionPtr& node, const ResourcesPtr& scope);

  // --- Calls ---

  // Per argument of a call, in order: the name of a plain variable, else
  // the empty text; nested lists are flattened. The scope is not read.
  std::vector<std::string> collectVariableNames(const ExpressionPtr& node, const ResourcesPtr& scope) const;
  // Draws the result as one flow-graph element that groups all its entries,
  // linked after the open links.
  void drawAsElement(EvalResults& result, Element::Type type, const std::string& scopeName, int32_t line);

  // --- Conditions and switch cases, shared by the statement evaluators ---

  // The entries that jump to the label when the condition is false (or
  // true): a conditional branch on a var, an unconditional jump or nothing
  // for a compile-time value, nothing for a condition without value, and
  // error 123 for anything else.
  AsmCommands::AsmList branchIfFalse(const EvalResults& condition, const std::string& label);
  AsmCommands::AsmList branchIfTrue(const EvalResults& condition, const std::string& label);
  // The switch body as one result per case or default label, in source
  // order: a case's label value (none for default), the code of its
  // statements, their prefetch chain and whether one of them returned.
  std::vector<EvalResultsPtr> collectCases(const ExpressionPtr& body, const ResourcesPtr& scope,
                                           const Element& condition, const Element& join,
                                           const EvalResults& switchValue);
  // Appends the case's entry; true when its statements are taken (always
  // for a run-time switch value).
  bool evalCase(const ExpressionPtr& caseNode, std::vector<EvalResultsPtr>& cases, const ResourcesPtr& scope,
                const Element& condition, const EvalResults& switchValue);
  // The entry of a case label, without its statements; throws
  // CompilerException for a label that is no non-negative const.
  EvalResultsPtr evalCaseLabel(const ExpressionPtr& caseNode, const ResourcesPtr& scope,
                               const Element& condition);

  // --- Prefix operators: (command node, scope) ---

  virtual EvalResultsPtr unaryMinus(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr unaryPlus(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr bitwiseNot(const ExpressionPtr& node, const ResourcesPtr& scope);
  virtual EvalResultsPtr logicalNot(const ExpressionPtr& node, const ResourcesPtr& scope);

  // --- Operations of the two-slot operators: (left, right[, scope]) ---

  virtual EvalResultsPtr add(const EvalResultsPtr& left, const EvalResultsPtr& right,
                             const ResourcesPtr& scope);
  virtual EvalResultsPtr subtract(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                  const ResourcesPtr& scope);
  virtual EvalResultsPtr multiply(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                  const ResourcesPtr& scope);
  virtual EvalResultsPtr divide(const EvalResultsPtr& left, const EvalResultsPtr& right);
  virtual EvalResultsPtr modulo(const EvalResultsPtr& left, const EvalResultsPtr& right);
  virtual EvalResultsPtr shift(const EvalResultsPtr& left, const EvalResultsPtr& right,
                               const ResourcesPtr& scope, bool shiftRight);
  virtual EvalResultsPtr greaterThan(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                     const ResourcesPtr& scope);
  virtual EvalResultsPtr lessThan(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                  const ResourcesPtr& scope);
  virtual EvalResultsPtr equalTo(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                 const ResourcesPtr& scope);
  // Takes the operand over: the negations of the comparisons.
  virtual EvalResultsPtr logicalInvert(const EvalResultsPtr& operand, const ResourcesPtr& scope);
  virtual EvalResultsPtr increment(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                   const ResourcesPtr& scope);
  virtual EvalResultsPtr decrement(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                   const ResourcesPtr& scope);
  virtual EvalResultsPtr bitwiseAnd(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                    const ResourcesPtr& scope);
  virtual EvalResultsPtr bitwiseOr(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                   const ResourcesPtr& scope);
  virtual EvalResultsPtr logicalAnd(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                    const ResourcesPtr& scope);
  virtual EvalResultsPtr logicalOr(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                   const ResourcesPtr& scope);
  virtual EvalResultsPtr assign(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                const ExpressionPtr& node, const ResourcesPtr& scope);
  // The operand as a truth value 0 or 1: a bool-tagged operand as it is, a
  // var through a branch into a new register (tagged bool), a constant or
  // a text folded (untagged). Takes the operand over; never null.
  virtual EvalResultsPtr convertToBool(const EvalResultsPtr& operand, const ResourcesPtr& scope);

  // --- Arithmetic on waves and the run-time product ---

  // New waveforms from waveform functions. An operand tagged arg stands for
  // a waveform that is not computed yet: it is handed back unchanged instead
  // of a result. A failing waveform function is reported as an error and
  // gives an empty result, which the next routine passes on as a none value.
  EvalResultsPtr combineWaves(const std::string& function, const EvalResultsPtr& left,
                              const EvalResultsPtr& right);
  EvalResultsPtr makeConstantWave(uint32_t length, double value);
  EvalResultsPtr scaleWave(const EvalResultsPtr& factor, const EvalResultsPtr& wave);
  EvalResultsPtr scaleByInteger(int32_t factor, const EvalResultsPtr& operand);
  // The var times a natural-number constant, as shifts and adds.
  EvalResultsPtr multiplyVarByConst(const EvalResultsPtr& var, const EvalResultsPtr& constant);

  // --- Messages ---

  // One record per line and text; see CompilerMessageList. Does not touch
  // the error flag.
  void addMessage(MessageKind kind, int32_t line, const std::string& text);
  // A negative line stands for the current line; reportError also sets the
  // error flag.
  void reportError(const std::string& text, int32_t line = -1);
  void reportWarning(const std::string& text, int32_t line = -1);
  void reportInfo(const std::string& text, int32_t line = -1);
  std::vector<CompilerMessage> getMessages() const { return messages_.messages(); }
  const CompilerMessageList& messages() const { return messages_; }
  // The reporter of one text at the current line that the builders, the
  // waveform functions and the built-ins receive.
  LineWarning lineWarningReporter();

  // --- State read and set by the evaluators and the pipeline ---

  int32_t currentLine() const { return currentLine_; }
  // The node's line, passed on to the builders and the wavetable.
  void setCurrentLine(int32_t line);
  bool errorFlag() const { return errorFlag_; }
  void setErrorFlag(bool value) { errorFlag_ = value; }
  uint64_t depth() const { return depth_; }
  void setDepth(uint64_t value) { depth_ = value; }

  const AWGCompilerConfig& config() const { return config_; }
  const DeviceConstants& deviceConstants() const { return deviceConstants_; }
  const std::shared_ptr<Wavetable>& wavetable() const { return wavetable_; }
  const std::shared_ptr<AsmCommands>& asmCommands() const { return asmCommands_; }
  const std::shared_ptr<WaveformGenerator>& waveformGenerator() const { return waveformGenerator_; }
  const std::shared_ptr<CustomFunctions>& customFunctions() const { return customFunctions_; }
  FlowGraph& flowGraph() { return flowGraph_; }
  const FlowGraph& flowGraph() const { return flowGraph_; }

 protected:
  // The evaluator of the node's kind, without the checks of `evaluate`;
  // null for the kinds that give nothing.
  EvalResultsPtr evaluateByKind(const ExpressionPtr& node, const ResourcesPtr& scope);
  // The results of the list's items joined in order; a missing result ends
  // the list with warning 18 naming the list's kind.
  EvalResultsPtr joinItems(const Expression& list, const char* kind,
                           const std::function<EvalResultsPtr(const ExpressionPtr&)>& evaluateItem);
  // The line of a message about the node: its own, else the current line.
  int32_t lineOf(const Expression* node) const;
  // Adds the error and sets the error flag.
  void error(int32_t line, const std::string& text);
  // The stages of `compile` that turn their failures into messages.
  EvalResultsPtr evaluateProgram(const ExpressionPtr& root, const ResourcesPtr& globalScope);
  void planAndAllocate(Prefetch& planner);
  void annotateSourceLines();
  void runTimingAnalysis();
  // The analysis itself, which throws TimingAnalysisException when it cannot
  // follow the program.
  virtual void analyzeTiming();

  const AWGCompilerConfig& config_;
  const DeviceConstants& deviceConstants_;
  int32_t currentLine_ = 0;
  bool errorFlag_ = false;
  // Set while a user function's body is expanded at a call site, and while
  // a definition's body is checked once.
  bool inCall_ = false;
  bool definitionCheck_ = false;
  uint64_t depth_ = 0;
  // The node chain of the program's "main" body, when it defines one.
  std::shared_ptr<Node> mainNode_;
  CompilerMessageList messages_;
  // Innermost call last.
  std::vector<std::string> returnLabels_;
  std::shared_ptr<Wavetable> wavetable_;
  std::shared_ptr<AsmCommands> asmCommands_;
  std::shared_ptr<WaveformGenerator> waveformGenerator_;
  std::shared_ptr<CustomFunctions> customFunctions_;
  FlowGraph flowGraph_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  std::weak_ptr<ProgressCallback> progressCallback_;
  MessageTracker tracker_;
  std::vector<std::string> sourceLines_;
  std::vector<AsmEntry> asmList_;
  uint32_t channelMask_ = 0;
  bool channelFlag_ = false;
  bool sampleRateRequired_ = false;
  // Expires with this object: the reporter it gave the wavetable then
  // stops calling it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvex::awg
