#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerCancel.hpp"
#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/Optimizer.hpp"
#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"
#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/ScopeRoots.hpp"
#include "oxAWG/oxAWGCompilerLib/TimingAnalysis.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"
#include "oxAWG/oxAWGCompilerLib/WavetableException.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <iostream>
#include <iterator>
#include <string>
#include <utility>

namespace orvex::awg {

namespace {

// Bits of the debug flags: what the compile writes to standard output.
enum DebugListing : uint64_t {
  eLIST_INSTRUCTIONS = 1,
  eLIST_SYNTAX_TREE = 2,
  eLIST_PREFETCH_PLAN = 4,
  eLIST_SCOPES = 8,
  eLIST_FLOW_GRAPH = 16,
};

constexpr const char* kDashLine = "-----------------------------------------------\n";

// Device types that start every program by clearing two registers of the
// play unit.
constexpr uint32_t kPrologueTypeA = eVRXLI;
constexpr uint32_t kPrologueTypeB = eVRXQA;
constexpr uint32_t kPrologueAddressA = 68;
constexpr uint32_t kPrologueAddressB = 69;

// The two ends of a compile that the interface's messages have always
// named as their origin.
[[noreturn]] void throwWithOrigin(const std::string& text, uint32_t line, uint32_t column) {
  throwAt(CompilerException(text),
          boost::source_location("oxAWG/oxAWGCompilerLib/src/main/cpp/Compiler", line, "compile", column));
}

bool isAnnotatable(uint32_t kind) {
  return kind != op::noInstruction && kind != op::nop && kind != op::labelRecord;
}

}  // namespace

std::string Compiler::normalizeLineEndings(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  if (text.find("\r\n") != std::string::npos) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out.push_back(text[i]);
    }
    return out;
  }
  for (char c : text) out.push_back(c == '\r' ? '\n' : c);
  return out;
}

std::vector<Assembler> Compiler::compile(const std::string& source) {
  errorFlag_ = false;
  messages_ = CompilerMessageList();
  if (config_.groupIndex >= config_.groupSize) {
    OX_THROW(CompilerException(formatMessage(39, config_.groupIndex, config_.groupSize)));
  }
  setAsmIdCounter(0);
  // A compiler used for another program starts from nothing of the last one.
  sourceLines_.clear();
  flowGraph_.clear();
  asmList_.clear();
  mainNode_.reset();
  returnLabels_.clear();
  channelMask_ = 0;
  channelFlag_ = false;
  sampleRateRequired_ = false;

  std::shared_ptr<ProgressCallback> progress = progressCallback_.lock();
  if (!progress) progress = std::make_shared<ProgressCallback>();
  progress->progress(0.0);

  const ExpressionPtr root = parseProgram(normalizeLineEndings(source), tracker_, sourceLines_);
  if (!root) return {};
  // An empty list here would be taken for a program without statements.
  throwIfCancelled(cancelCallback_);

  if ((config_.debugFlags & eLIST_SYNTAX_TREE) != 0) {
    std::cout << "Generated Abstract Syntax Tree:\n" << kDashLine;
    printTree(root, "");
  }

  auto staticScope = std::make_shared<StaticResources>(lineWarningReporter());
  staticScope->definePredefinedConstants(config_, deviceConstants_);
  auto globalScope = std::make_shared<GlobalResources>(staticScope);

  const Element startElement(Element::start, "", "global", 0);
  flowGraph_.addNode(startElement);
  flowGraph_.openLink(startElement, "");

  EvalResultsPtr body = evaluateProgram(root, globalScope);
  sampleRateRequired_ = staticScope->usesDeviceSampleRate;
  if (errorFlag_) throwWithOrigin("Compiler error while evaluating sequence", 226, 70);

  const Element endElement(Element::end, "", "global", 0);
  flowGraph_.closeLink(endElement);
  flowGraph_.addNode(endElement);

  // Only the builders: later stages still report at the last line evaluated.
  asmCommands_->setLine(0);
  asmList_.push_back(asmCommands_->label(Resources::newLabel("start")));

  Prefetch planner(config_, deviceConstants_, asmCommands_, globalScope, lineWarningReporter());
  planner.setCancelCallback(cancelCallback_);
  Optimizer optimizer(
      deviceConstants_, config_.optimizerFlags,
      [this](const std::string& text, int32_t line) { reportError(text, line); },
      [this](const std::string& text, int32_t line) { reportInfo(text, line); }, cancelCallback_);

  AsmEntry placeholder = asmCommands_->loadPlaceholder();
  placeholder.groupId = startElement.id;
  if (globalScope->hasMainFunction() && mainNode_) {
    placeholder.asmId = mainNode_->asmId;
    planner.buildRoot(mainNode_, placeholder);
  } else {
    planner.buildRoot(body ? body->node : nullptr, placeholder);
  }
  asmList_.push_back(std::move(placeholder));
  if (body) {
    asmList_.insert(asmList_.end(), std::make_move_iterator(body->asmList.begin()),
                    std::make_move_iterator(body->asmList.end()));
  }
  body.reset();
  asmList_.push_back(asmCommands_->wwvf());
  asmList_.push_back(asmCommands_->nop());
  AsmEntry last = asmCommands_->end();
  last.groupId = endElement.id;
  asmList_.push_back(std::move(last));
  asmList_ = optimizer.optimizeEarly(std::move(asmList_));

  planAndAllocate(planner);

  if ((config_.debugFlags & eLIST_PREFETCH_PLAN) != 0) {
    std::cout << "Generated Tree:\n" << kDashLine;
    planner.dumpTree(nullptr, 0);
  }
  try {
    asmList_ = planner.emit(std::move(asmList_));
  } catch (const OXAWGCompilerException& e) {
    OX_THROW(CompilerException(e.what()));
  }
  try {
    asmList_ = optimizer.optimize(std::move(asmList_));
  } catch (const OptimizeException& e) {
    asmList_ = optimizer.takeList();
    const auto line = static_cast<int32_t>(e.line);
    reportError(e.what(), line >= 0 ? line : -1);
  }

  if (config_.deviceType == kPrologueTypeA || config_.deviceType == kPrologueTypeB) {
    asmList_.insert(asmList_.begin(),
                    {asmCommands_->st(0, kPrologueAddressA), asmCommands_->st(0, kPrologueAddressB)});
  }
  if (config_.sourceLineComments) annotateSourceLines();
  if ((config_.debugFlags & eLIST_INSTRUCTIONS) != 0) {
    std::cout << "\nOutput file:\n" << kDashLine;
    printAsmList(false);
  }
  if (errorFlag_) throwWithOrigin("Compiler error while assembling output file", 409, 73);

  if (config_.timingAnalysis) runTimingAnalysis();
  if ((config_.debugFlags & eLIST_SCOPES) != 0) {
    std::cout << staticScope->toString();
    globalScope->printTree();
  }

  std::vector<Assembler> result;
  result.reserve(asmList_.size());
  for (const AsmEntry& entry : asmList_) {
    if (entry.instruction.opcode != op::noInstruction) result.push_back(entry.instruction);
  }
  channelMask_ = planner.waveFieldUsage();
  channelFlag_ = planner.anyHighMask();
  return result;
}

EvalResultsPtr Compiler::evaluateProgram(const ExpressionPtr& root, const ResourcesPtr& globalScope) {
  // Every failure of evaluation leaves its text as an error at the line it
  // was met; the caller gets one of three plain endings.
  const auto fail = [this](const std::string& text, const char* ending) {
    reportError(text, -1);
    OX_THROW(CompilerException(ending));
  };
  try {
    depth_ = 0;
    return evaluate(root, globalScope);
  } catch (const OXInterruptException&) {
    // A cancelled compile ends the same way at every stage.
    throw;
  } catch (const ResourcesException& e) {
    const std::string text = e.what();
    fail(text.empty() ? "Resource Exception" : text, "Internal compiler error");
  } catch (const boost::numeric::bad_numeric_cast& e) {
    fail(e.what(), "Numeric error in sequence");
  } catch (const std::exception& e) {
    fail(e.what(), "Error in sequence");
  } catch (...) {
    fail(formatMessage(247), "Error in sequence");
  }
  return nullptr;
}

void Compiler::planAndAllocate(Prefetch& planner) {
  try {
    planner.prepare();
  } catch (const OXAWGCompilerException& e) {
    reportError(e.what(), -1);
  }
  if (!wavetable_) OX_THROW(CompilerException("Error updating waveforms"));
  try {
    wavetable_->setUsedWaveforms(planner.usedWaveformsOf(config_.groupIndex));
    wavetable_->assignWaveIndexImplicit();
    wavetable_->alignWaveformSizes();
    if (config_.fifoPlayMode) {
      wavetable_->assignWaveformAllocationSizes();
      planner.markFifoWaveforms();
    }
    wavetable_->allocate(config_.waveformAllocationFlag != 0 && config_.fifoPlayMode,
                         deviceConstants_.waveformsMapped != 0);
  } catch (const WavetableException& e) {
    reportError(e.what(), -1);
    OX_THROW(CompilerException("Error updating waveforms"));
  }
  try {
    planner.plan();
  } catch (const OXAWGCompilerException& e) {
    reportError(e.what(), -1);
  }
}

void Compiler::annotateSourceLines() {
  uint32_t lastLine = 0;
  for (AsmEntry& entry : asmList_) {
    const uint32_t line = entry.line;
    if (line == 0) {
      lastLine = 0;
      continue;
    }
    if (line == lastLine || line > sourceLines_.size() || sourceLines_[line - 1].empty() ||
        !isAnnotatable(entry.instruction.opcode)) {
      continue;
    }
    entry.instruction.comment = std::to_string(line) + ": " + sourceLines_[line - 1];
    lastLine = line;
  }
}

void Compiler::runTimingAnalysis() {
  flowGraph_.removeNodesContaining("-args");
  try {
    analyzeTiming();
    if ((config_.debugFlags & eLIST_FLOW_GRAPH) != 0) std::cout << flowGraph_.toJson();
  } catch (const TimingAnalysisException& e) {
    reportWarning(e.what(), -1);
  }
}

void Compiler::analyzeTiming() {
  TimingAnalysis analysis(deviceConstants_, asmList_);
  analysis.run(flowGraph_, 0, Delay{}, -1);
}

std::vector<uint32_t> Compiler::getNodes() const { return customFunctions_->nodeWrites(); }

std::vector<ChannelRecord> Compiler::getChannels() const {
  return {ChannelRecord{channelMask_, channelFlag_ ? 1u : 0u}};
}

std::string Compiler::getTimingJson() const {
  return config_.timingAnalysis ? flowGraph_.writeJson() : std::string();
}

}  // namespace orvex::awg
