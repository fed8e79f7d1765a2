#include "modules/quantum-analyzer/quantum_analyzer_module.hpp"

#include "api/common/event_record.hpp"
#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/module_param_table.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/regex.hpp"
#include "utils/text/text_utils.hpp"

#include <chrono>
#include <complex>
#include <cstring>
#include <thread>
#include <utility>

namespace orvex {

namespace {

using logging::Severity;
using VectorNode = oxData<CoreVectorData>;

constexpr uint32_t kVectorData = 67;
constexpr uint32_t kResultLoggerVectorData = 70;
constexpr uint64_t kHeaderRefreshSeconds = 1000000;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

VectorNode* vectorNode(const std::shared_ptr<OxNode>& node) { return dynamic_cast<VectorNode*>(node.get()); }

// The device of a node path: its first level when that is "dev" and a
// digit, lower-cased; else empty.
std::string deviceOfPath(const std::string& path) {
  static const boost::regex& device =
      orvex::utils::lastingRegex("^/?(dev[0-9][^/]*)", boost::regex::perl | boost::regex::icase);
  boost::smatch match;
  if (!boost::regex_search(path, match, device)) return {};
  return toLowerCopy(match[1].str());
}

// Appends the input's newest record to the result's last chunk, its complex
// doubles transformed; other element types keep the input's data.
void transformInto(const VectorNode& input, VectorNode& result,
                   const quantumanalyzer::QaTransform& transform) {
  const CoreVectorData& source = input.lastChunk().data.back();
  auto& chunk = result.lastChunk();
  chunk.data.emplace_back();
  CoreVectorData& record = chunk.data.back();
  record = source;
  if (source.elementType() != OX_VECTOR_ELEMENT_COMPLEX_DOUBLE) return;
  const auto& bytes = *source.data();
  std::vector<std::complex<double>> values(bytes.size() / sizeof(std::complex<double>));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(std::complex<double>));
  quantumanalyzer::transformValues(values.data(), values.size(), values.data(), transform);
  record.assignComplexDouble(values);
}

}  // namespace

QuantumAnalyzerModule::QuantumAnalyzerModule(std::shared_ptr<threading::ExceptionHandler> handler,
                                             ClientSession& session, const std::string& directory,
                                             const std::string& subDirectory)
    : BasicCoreModule("quantumAnalyzerModule", std::move(handler), session, directory, subDirectory),
      event_(std::make_unique<OXEvent>()) {
  std::memset(event_.get(), 0, sizeof(OXEvent));
  const auto onTransform = [this] {
    transformChanged_ = true;
    ++updates_;
  };
  makeModuleParams(
      paramFactory(),
      {
          intParam("historylength", historyLength_, kAnyInt).bind(historyLength_).into(historyLengthParam_),
          intParam("clearhistory", 0, kAnyInt)
              .bind(clearHistory_)
              .hook(this, &QuantumAnalyzerModule::onClearHistory)
              .into(clearHistoryParam_),
          doubleParam("shifti", 0.0, kAnyDoubleOrInfinity)
              .bind(transform_.shiftI)
              .hook(onTransform)
              .into(shiftI_),
          doubleParam("shiftq", 0.0, kAnyDoubleOrInfinity)
              .bind(transform_.shiftQ)
              .hook(onTransform)
              .into(shiftQ_),
          doubleParam("rotation", 0.0, kAnyDoubleOrInfinity)
              .bind(transform_.rotationDegrees)
              .hook(onTransform)
              .into(rotation_),
          doubleParam("scalingi", 1.0, kAnyDoubleOrInfinity)
              .bind(transform_.scalingI)
              .hook(onTransform)
              .into(scalingI_),
          doubleParam("scalingq", 1.0, kAnyDoubleOrInfinity)
              .bind(transform_.scalingQ)
              .hook(onTransform)
              .into(scalingQ_),
      });
  makeModuleSave("quantumAnalyzerModule", "quantumAnalyzer");
  OX_LOG(Severity::status) << "New " << name() << ": " << session.host() << ":" << session.port() << " / "
                           << static_cast<int>(session.apiLevel());
}

QuantumAnalyzerModule::~QuantumAnalyzerModule() = default;

void QuantumAnalyzerModule::onStart() { moduleSave()->attachSaveThread(*this); }

bool QuantumAnalyzerModule::doHasUpdate(uint64_t& lastTimestamp) {
  const bool changed = checkUpdate(lastTimestamp, lastInputTimestamp_);
  return updated_.exchange(false) || changed;
}

void QuantumAnalyzerModule::onClearHistory() {
  if (!clearHistory_) return;
  resetIfNotFinished();
  // Back to 0 without running this action again; the member follows.
  clearHistoryParam_->setSilently(0);
}

void QuantumAnalyzerModule::resetState() {
  boundNotice_.newRun();
  if (!clearHistory_) return;
  for (auto& entry : results_) {
    if (entry.second) entry.second->setChunkCount(0);
  }
  clearHistory_ = false;
}

void QuantumAnalyzerModule::onSessionRestored() {
  // A stream of a server started again counts its vectors from the start:
  // measured against the lost stream's newest, each would be taken for an
  // old one and dropped, and pile up in the input meanwhile.
  input_.clear();
  lastInputTimestamp_ = 0;
  restartedStreams_.clear();
  for (const auto& [path, node] : results_) restartedStreams_.insert(path);
  // The first values are asked for again, as after a subscription.
  waiting_.clear();
  for (const auto& [path, node] : subscriptions_) waiting_.push_back(path);
  waitingForFirstValues_ = true;
}

std::pair<bool, std::shared_ptr<ModuleSigInfo>> QuantumAnalyzerModule::onSubscribe(const PathSignalPair& pair,
                                                                                   bool /*internal*/) {
  const std::string device = deviceOfPath(pair.path);
  if (!device.empty()) deviceType_ = LazyDeviceType(session(), device);
  waiting_.push_back(pair.path);
  return {true, nullptr};
}

std::size_t QuantumAnalyzerModule::historyBound() const noexcept {
  return historyLength_ < 1 ? 1 : static_cast<std::size_t>(historyLength_);
}

std::shared_ptr<OxNode> QuantumAnalyzerModule::makeVectorNode(const std::string& path) {
  auto node = std::make_shared<VectorNode>(true);
  node->setTimebase(session().getTimeBase(path));
  node->setModuleNodeFlag(true);
  node->setName(path);
  return node;
}

void QuantumAnalyzerModule::run() {
  processCommands();
  session().poll(*event_, std::chrono::milliseconds(0));

  if (waitingForFirstValues_ && !finished_) {
    waitingForFirstValues_ = false;
    for (const std::string& path : waiting_) {
      try {
        session().getValueAsPollData(NodePath(path));
      } catch (const OXException& e) {
        OX_LOG(Severity::warning) << "No first value of " << path << ": " << e.what();
      }
    }
    waiting_.clear();
  }

  const uint32_t type = event_->valueType;
  if (event_->count > 0 && (type == kVectorData || type == kResultLoggerVectorData) && !finished_) {
    takeEvent();
  } else {
    // Events of other value types are dropped.
    sleepMs(20);
  }

  if (updates_ > processed_) processInputs();

  if (ModuleSave* save = moduleSave()) save->saveIfRequested(results_, deviceType_);
  readCommand_.runIfPending([this](ObserverPtr<CoreNodeTree> target) { transferResults(target); });
}

void QuantumAnalyzerModule::takeEvent() {
  const std::string path = toLowerCopy(eventPathString(*event_));
  auto& slot = input_.getOrInsert(path);
  if (!slot) slot = makeVectorNode(path);
  VectorNode* node = vectorNode(slot);
  if (!node) return;  // the path is held by a node of another kind
  node->appendData(*event_);
  if (node->empty()) return;
  auto& chunk = node->lastChunk();
  if (chunk.timing.lastTimestamp <= lastInputTimestamp_) return;
  lastInputTimestamp_ = chunk.timing.lastTimestamp;
  if (chunk.data.size() >= 2) {
    CoreVectorData newest = chunk.data.back();
    chunk.data.clear();
    chunk.data.push_back(std::move(newest));
    chunk.timing = ContinuousTime{};
    chunk.header = std::make_shared<ChunkHeader>();
  }
  ++updates_;
}

std::shared_ptr<ChunkHeader> QuantumAnalyzerModule::nextChunkHeader() {
  const ChunkHeader fresh(lastInputTimestamp_, "");
  if (fresh.systemTime > cachedHeader_.systemTime + kHeaderRefreshSeconds) {
    cachedHeader_ = fresh;
    cachedHeader_.name = chunkNames_->name(lastInputTimestamp_);
  }
  // Every chunk is created at its own time: savers group chunks by that
  // time stamp and nodes remove chunks by it, so chunks sharing the cached
  // one would be saved and removed as one.
  auto header = std::make_shared<ChunkHeader>(cachedHeader_);
  header->createdTimestamp = lastInputTimestamp_;
  return header;
}

void QuantumAnalyzerModule::processInputs() {
  processed_ = updates_;
  for (auto& [path, inputNode] : input_) {
    const VectorNode* input = vectorNode(inputNode);
    if (!input || input->empty() || input->lastChunk().data.empty()) continue;
    auto& slot = results_.getOrInsert(path);
    if (!slot) slot = makeVectorNode(path);
    VectorNode* result = vectorNode(slot);
    if (!result) continue;
    const uint64_t newest = input->lastChunk().data.back().timestamp();
    // A stream that started again (a restored session) counts its time
    // stamps from the start: its first vector is new, whatever its stamp.
    const bool restarted = restartedStreams_.erase(path) != 0;
    const bool sameInput = !restarted && !result->empty() && !result->lastChunk().data.empty() &&
                           newest <= result->lastChunk().data.back().timestamp();
    if (!sameInput) {
      if (!result->empty()) result->lastChunk().header->setFlag(ChunkHeader::finishedFlag, true);
      result->growBy(1);
      result->setLastChunkHeader(nextChunkHeader());
      // The history keeps the newest chunks only.
      if (result->chunkCount() > historyBound()) result->setChunkCount(historyBound());
    } else if (!transformChanged_) {
      // Another path's vector brought this processing: this result's input
      // and transform are those of its last record.
      continue;
    }
    transformInto(*input, *result, transform_);
    result->lastChunk().timing.lastTimestamp = updates_;
    keepWithinMemoryBound(*result);
  }
  transformChanged_ = false;
  updated_ = true;
}

void QuantumAnalyzerModule::keepWithinMemoryBound(VectorNode& result) {
  heldBytes_.follow(result);
  const std::size_t count = heldBytes_.toLetGo(result.chunkCount(), heldBytes_.allowance());
  if (count == 0) return;
  result.eraseChunks(0, count);
  heldBytes_.follow(result);
  boundNotice_.reached(name(), "finished results", moduleMemoryBound());
}

void QuantumAnalyzerModule::keepWithinSharedBound() {
  for (auto& [path, node] : results_) {
    if (VectorNode* result = vectorNode(node)) keepWithinMemoryBound(*result);
  }
}

void QuantumAnalyzerModule::transferResults(ObserverPtr<CoreNodeTree> target) {
  if (ModuleSave* save = moduleSave()) save->saveOnReadIfRequested(results_, deviceType_);
  target->clear();
  if (finished_) {
    target->swap(results_);
    heldBytes_.forget();
    return;
  }
  for (auto& [path, node] : results_) {
    if (!node || node->empty()) continue;
    const auto clone = node->cloneEmpty();
    target->insert(path, clone);
    const std::size_t n = node->chunkCount();
    const std::size_t current = node->lastChunkHeader()->isFinished() ? 0 : 1;
    if (n > current) node->transfer(clone, n - current);
    node->copyTo(clone, current);
    // The count forgets what the read took, so that another node's append
    // does not find the module at its bound.
    if (const VectorNode* vectors = vectorNode(node)) heldBytes_.follow(*vectors);
  }
}

bool QuantumAnalyzerModule::handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) {
  // Taken as a read of the finished module takes them: the module keeps
  // none. The device type as far as it is known: the server is gone.
  results.swap(results_);
  results_.clear();
  heldBytes_.forget();
  if (const DeviceType* known = deviceType_.known()) deviceType = *known;
  return true;
}

void QuantumAnalyzerModule::readSpecifics(CoreNodeTree& tree) {
  // A stopped thread's read is the cut run's results once, or nothing: the
  // tree never holds an earlier read's results again.
  if (takeResultsOfStoppedThread(tree)) return;
  const bool complete = postWhileRunning(readCommand_, ObserverPtr<CoreNodeTree>(&readTarget_));
  // A read the thread served is this reader's, also when the thread has
  // ended since: the cut run holds only what came after it.
  if (!complete && stopped()) {
    OX_LOG(Severity::warning) << "Thread exited during locked read of " << name() << " module.";
    takeResultsOfStoppedThread(tree);
    return;
  }
  if (!complete) OX_THROW(OXAPIException("Timeout during read in " + name() + " module."));
  // The module thread is done with readTarget_ until the next read.
  tree.clear();
  tree.swap(readTarget_);
}

}  // namespace orvex
