/*
 * Simulates how a chain of precompensation filters changes a wave and publishes the results as
 * module parameters. A changed parameter runs its callback, which adjusts the setting to a value
 * the filters can realise, then recomputes the latency and after it the waves. The initial wave is
 * a step, a pulse, a resampled client vector or a waveform of the instrument, and both output
 * waves are computed from it. Instrument data takes a second path: callbacks subscribe to and
 * request nodes, and run() polls for the answers and loads the waveform. The latency has to be
 * current before the forward wave is stored, since it may shift that wave's time axis.
 */
#include "modules/precompensation-advisor/precomp_advisor.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/module_param_table.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/xml_escape.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace orvex {

namespace {

using logging::Severity;

constexpr const char* kSampleClockTemplate = "/$device$/system/clocks/sampleclock/freq";
constexpr const char* kDescriptorTemplate = "/$device$/awgs/$index$/waveform/descriptors";
constexpr const char* kWaveTemplate = "/$device$/awgs/$AWGindex$/waveform/waves/$waveIndex$";

// The values of the wave/input/source parameter. That parameter accepts any integer, and
// onWaveInputChanged puts a value outside this list back to kStep.
enum Source : int64_t { kStep = 0, kImpulse = 1, kNodes = 2, kManual = 3 };

constexpr const char* kNoDeviceStatus = "No device set, no AWG wave to load - ignoring";

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string decimal(int64_t value) { return std::to_string(value); }

// The polled node of `path`, whatever letter case the server used.
std::shared_ptr<OxNode> polledNode(const CoreNodeTree& tree, const std::string& path) {
  // The exact key is tried first and the whole tree is walked only on a miss. Only the keys are
  // lowered, so `path` must already be in lower case; device_ is stored that way for this reason.
  const auto exact = tree.find(path);
  if (exact != tree.end()) return exact->second;
  for (const auto& [key, node] : tree) {
    if (toLowerCopy(key) == path) return node;
  }
  return nullptr;
}

// The last sample of vector data, if the node holds one.
const CoreVectorData* lastVector(const OxNode& node) {
  const auto* vectors = dynamic_cast<const oxData<CoreVectorData>*>(&node);
  // Null stands for another node type, for no chunks and for an empty last chunk alike. The
  // pointer refers into the node, which has to outlive its use.
  if (vectors == nullptr || vectors->empty() || vectors->lastChunk().data.empty()) return nullptr;
  return &vectors->lastChunk().data.back();
}

}  // namespace

PrecompAdvisor::PrecompAdvisor(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                               const std::string& directory, const std::string& subDirectory)
    : BasicCoreModule("precompensationAdvisor", std::move(handler), session, directory, subDirectory) {
  using M = PrecompAdvisor;
  ModuleParamTable table;
  // The stages share their callbacks, which are not told which stage changed and so treat all of
  // them.
  for (std::size_t i = 0; i < precomp::kExponentialStages; ++i) {
    const std::string stage = "exponentials/" + std::to_string(i) + "/";
    table.push_back(
        intParam(stage + "enable", 0, kZeroOrOne).hook(this, &M::onFilterEnableChanged).into(expEnable_[i]));
    table.push_back(doubleParam(stage + "timeconstant", 1e-6, kAnyFiniteDouble)
                        .hook(this, &M::onExponentialChanged)
                        .into(expTimeConstant_[i]));
    table.push_back(doubleParam(stage + "amplitude", 0.0, kAnyFiniteDouble)
                        .hook(this, &M::onExponentialChanged)
                        .into(expAmplitude_[i]));
  }
  // The identity: the filter passes the wave unchanged.
  std::vector<double> identity(precomp::kFirCoefficientCount, 0.0);
  identity[0] = 1.0;
  table.insert(
      table.end(),
      {
          intParam("highpass/0/enable", 0, kZeroOrOne)
              .hook(this, &M::onFilterEnableChanged)
              .into(highpassEnable_),
          doubleParam("highpass/0/timeconstant", 1e-6, kAnyFiniteDouble)
              .hook(this, &M::onHighpassTimeConstantChanged)
              .into(highpassTimeConstant_),
          intParam("bounces/0/enable", 0, kZeroOrOne)
              .hook(this, &M::onFilterEnableChanged)
              .into(bounceEnable_),
          doubleParam("bounces/0/delay", 5e-9, kNonNegativeDouble)
              .hook(this, &M::onBounceChanged)
              .into(bounceDelay_),
          doubleParam("bounces/0/amplitude", 0.0, {-1.0, 1.0})
              .hook(this, &M::onBounceChanged)
              .into(bounceAmplitude_),
          intParam("fir/enable", 0, kZeroOrOne).hook(this, &M::onFilterEnableChanged).into(firEnable_),
          vectorParam("fir/coefficients", identity)
              .hook(this, &M::onFirCoefficientsChanged)
              .into(firCoefficients_),
          vectorParam("wave/input/inputvector", {}).hook(this, &M::onWaveInputChanged).into(inputVector_),
          doubleParam("wave/input/samplingfreq", 2.4e9, kNonNegativeDouble)
              .hook(this, &M::onWaveInputChanged)
              .into(inputSamplingFreq_),
          doubleParam("wave/input/delay", 0.0, kAnyFiniteDouble)
              .hook(this, &M::onWaveInputChanged)
              .into(inputDelay_),
          doubleParam("wave/input/gain", 1.0, kAnyFiniteDouble)
              .hook(this, &M::onWaveInputChanged)
              .into(inputGain_),
          doubleParam("wave/input/offset", 0.0, kAnyFiniteDouble)
              .hook(this, &M::onWaveInputChanged)
              .into(inputOffset_),
          stringParam("wave/input/statusstring", "").readOnly().into(status_),
          intParam("wave/input/length", 1500, kAnyInt).hook(this, &M::onWaveInputChanged).into(length_),
          intParam("wave/input/source", kStep, kAnyInt).hook(this, &M::onWaveInputChanged).into(source_),
          intParam("wave/input/awgindex", 0, {0, 8}).hook(this, &M::onAwgIndexChanged).into(awgIndex_),
          intParam("wave/input/waveindex", 0, {0, 16000}).hook(this, &M::onWaveIndexChanged).into(waveIndex_),
          advisorWaveParam("wave/output/initialwave").into(initialWave_),
          advisorWaveParam("wave/output/forwardwave").into(forwardWave_),
          advisorWaveParam("wave/output/backwardwave").into(backwardWave_),
          intParam("latency/enable", 0, kZeroOrOne)
              .hook(this, &M::onLatencyEnableChanged)
              .into(latencyEnable_),
          doubleParam("latency/value", 0.0, kNonNegativeDouble).readOnly().into(latencyValue_),
          doubleParam("samplingfreq", 2.4e9, kNonNegativeDouble)
              .readOnly()
              .hook(this, &M::onSamplingFreqChanged)
              .into(samplingFreq_),
          stringParam("device", "").hook(this, &M::onDeviceChanged).into(deviceParam_),
      });
  // From here on the members named in into() can be used. The callback called below reads many of
  // them, so it has to stay after this call.
  makeModuleParams(paramFactory(), table);

  // The first results: a step of the default length and the waves of no
  // enabled stage.
  onWaveInputChanged();
}

void PrecompAdvisor::onStart() { setPriority(1); }

// One pass: client commands first, then the instrument's data. Without a device this module holds
// no subscription, so there is nothing to poll.
void PrecompAdvisor::run() {
  processCommands();
  sleepMs(5);
  if (device_.empty()) return;
  CoreNodeTree polled;
  session().pollAndAppend(50, polled, 0, 0.1);
  const std::string clock = expandPlaceholders(PathPlaceholders("device", device_), kSampleClockTemplate);
  // The polled node only signals that the clock was reported; the value itself is read from the
  // session. It is handled before the descriptors so that a waveform loaded in the same pass gets
  // its time grid from the new rate.
  if (polledNode(polled, clock)) samplingFreq_->setDouble(session().getDouble(NodePath(clock)));
  // Descriptors that arrive while another source is selected are dropped. Selecting kNodes
  // requests them again, so nothing is lost.
  if (source_->value() == kNodes) readAwgWaveDescriptors(polled);
}

// --- Filter settings and results ---

precomp::FilterSettings PrecompAdvisor::filterSettings() const {
  // Gathers the parameters into one plain record, so that the forward chain, the backward chain
  // and the latency work from the same kind of input and need no access to the parameters.
  precomp::FilterSettings s;
  s.samplingFrequency = samplingFreq_->value();
  for (std::size_t i = 0; i < precomp::kExponentialStages; ++i) {
    s.exponentials[i] = {expEnable_[i]->value() != 0, expTimeConstant_[i]->value(),
                         expAmplitude_[i]->value()};
  }
  s.highpassEnabled = highpassEnable_->value() != 0;
  s.highpassTimeConstant = highpassTimeConstant_->value();
  s.bounceEnabled = bounceEnable_->value() != 0;
  s.bounceDelay = bounceDelay_->value();
  s.bounceAmplitude = bounceAmplitude_->value();
  s.firEnabled = firEnable_->value() != 0;
  s.firCoefficients = firCoefficients_->value();
  return s;
}

// Recomputes both output waves from the initial wave, not from earlier results, so repeated calls
// do not pile up filtering. The initial wave must have been stored before, since at() throws for a
// missing signal.
void PrecompAdvisor::applyFilters() {
  // Only this thread writes the waves, so they are read here unlocked.
  const auto& initial = initialWave_->value().signals();
  const std::vector<double>& grid = initial.at("grid");
  const std::vector<double>& x = initial.at("x");
  const precomp::FilterSettings settings = filterSettings();
  storeForwardWave(grid, precomp::forwardChain(x, settings));
  // The backward wave keeps the original grid; the latency shift applies to the forward wave
  // alone.
  backwardWave_->set(CoreAdvisorWave(1, 0, grid, precomp::backwardChain(x, settings),
                                     std::vector<double>(grid.size(), 0.0)));
}

// Moves the time axis and leaves the samples as they are: with a latency of 1e-8 s the sample at 0
// is shown at 10 ns. The third signal is filled with zeros to the length of the grid.
void PrecompAdvisor::storeForwardWave(const std::vector<double>& grid, std::vector<double> x) {
  std::vector<double> shifted(grid);
  if (latencyEnable_->value() != 0) {
    const double latency = latencyValue_->value();
    for (double& t : shifted) t += latency;
  }
  forwardWave_->set(CoreAdvisorWave(1, 0, shifted, x, std::vector<double>(grid.size(), 0.0)));
}

// Converts whole samples into seconds: 48 samples at 2.4e9 Hz are 20 ns. Callers run this before
// applyFilters, which would otherwise shift the forward wave by the previous latency.
void PrecompAdvisor::updateLatency() {
  latencyValue_->setDouble(static_cast<double>(precomp::latencySamples(filterSettings())) /
                           samplingFreq_->value());
}

void PrecompAdvisor::applyLatency() {
  // The grid comes from the initial wave because the forward wave's own grid may already be
  // shifted; taking that one would add the latency again each time the parameter is switched on.
  // The samples are reused without filtering again.
  storeForwardWave(initialWave_->value().signals().at("grid"), forwardWave_->value().signals().at("x"));
}

// Replaces the input wave only. The output waves still belong to the previous input until
// applyFilters runs.
void PrecompAdvisor::storeInitialWave(const precomp::TimeWave& wave) {
  initialWave_->set(CoreAdvisorWave(1, 0, wave.grid, wave.x, std::vector<double>(wave.grid.size(), 0.0)));
}

// --- Callbacks of the filter settings ---

void PrecompAdvisor::onFilterEnableChanged() {
  // Switching a stage on or off can change the latency as well as the wave, so both are
  // recomputed.
  updateLatency();
  applyFilters();
}

void PrecompAdvisor::onExponentialChanged() {
  const double fs = samplingFreq_->value();
  for (std::size_t i = 0; i < precomp::kExponentialStages; ++i) {
    // Time constant and amplitude are realised as a pair, so both are read before either is
    // overwritten. The result depends on the sampling rate, which is why a change of rate comes
    // through here too.
    const auto realised =
        precomp::realiseExponential(expTimeConstant_[i]->value(), expAmplitude_[i]->value(), fs);
    // Stored silently because this function is the callback of both parameters and would otherwise
    // be entered again.
    expTimeConstant_[i]->setSilently(realised.timeConstant);
    expAmplitude_[i]->setSilently(realised.amplitude);
  }
  updateLatency();
  applyFilters();
}

void PrecompAdvisor::onHighpassTimeConstantChanged() {
  storeRealised(*highpassTimeConstant_,
                precomp::realiseHighpassTimeConstant(highpassTimeConstant_->value(), samplingFreq_->value()),
                *highpassEnable_);
}

void PrecompAdvisor::onBounceChanged() {
  storeRealised(*bounceDelay_, precomp::realiseBounceDelay(bounceDelay_->value(), samplingFreq_->value()),
                *bounceEnable_);
}

// The realised value reproduces itself, so it is stored silently instead
// of running the parameter's callback a second time; a value that would
// not (NaN, a rate of 0) cannot make it run for ever. A disabled stage
// changes no result.
void PrecompAdvisor::storeRealised(ModuleParamDouble& param, double realised, const ModuleParamInt& enable) {
  if (realised != param.value()) param.setSilently(realised);
  if (enable.value() != 0) {
    updateLatency();
    applyFilters();
  }
}

void PrecompAdvisor::onFirCoefficientsChanged() {
  // The realised list replaces the client's before the latency and the waves are computed, so that
  // both use the coefficients shown in the parameter.
  firCoefficients_->set(precomp::realiseFirCoefficients(firCoefficients_->value()), true);
  updateLatency();
  applyFilters();
}

// The enable flag changes no sample, only the time axis of the forward wave, so the filters need
// not run.
void PrecompAdvisor::onLatencyEnableChanged() { applyLatency(); }

// The filter settings are adjusted to the new rate first and the input wave is rebuilt last. The
// earlier calls may still filter the wave of the old rate; for a step or a pulse the final call
// replaces those results with ones on the new grid.
void PrecompAdvisor::onSamplingFreqChanged() {
  onExponentialChanged();
  onHighpassTimeConstantChanged();
  onBounceChanged();
  onWaveInputChanged();
}

// --- The input wave ---

void PrecompAdvisor::limitLengthSilently() {
  // Silent because length_ has onWaveInputChanged as its callback, and that function calls this
  // one.
  length_->setSilently(
      std::clamp<int64_t>(length_->value(), precomp::kMinWaveLength, precomp::kMaxWaveLength));
}

// Rebuilds the initial wave for the selected source, then the latency and the output waves. Step
// and pulse are ready at once; for kNodes the waveform comes with a later poll, and until then the
// filters run on the wave already stored.
void PrecompAdvisor::onWaveInputChanged() {
  const int64_t source = source_->value();
  switch (source) {
    case kStep:
      limitLengthSilently();
      storeInitialWave(precomp::stepWave(length_->value(), samplingFreq_->value()));
      break;
    case kImpulse:
      limitLengthSilently();
      storeInitialWave(precomp::pulseWave(length_->value(), samplingFreq_->value()));
      break;
    case kNodes:
      requestWaveDescriptors();
      break;
    case kManual:
      // When resampling fails the previous initial wave stays and is filtered again; status_ tells
      // the client the reason.
      if (resampleInputVector()) {
        status_->set("OK");
      } else {
        OX_LOG(Severity::warning) << "precompensationAdvisor: " << status_->value();
      }
      break;
    default:
      // Runs this callback again, for a step.
      source_->setInt(kStep);
      // The nested call has already updated the latency and the waves for the step.
      return;
  }
  updateLatency();
  applyFilters();
}

bool PrecompAdvisor::resampleInputVector() {
  // Collects the client's vector with its rate, delay, gain and offset, and resamples it to the
  // module's sampling rate.
  precomp::ResampleInput input;
  input.samples = inputVector_->value();
  input.sourceRate = inputSamplingFreq_->value();
  input.delay = inputDelay_->value();
  input.gain = inputGain_->value();
  input.offset = inputOffset_->value();
  input.targetRate = samplingFreq_->value();
  precomp::ResampleResult result = precomp::resampleWave(input);
  // A missing wave means the input was refused. The status is passed on, and the length is brought
  // into its range if the result asks for that.
  if (!result.wave) {
    status_->set(result.status);
    if (result.limitLength) limitLengthSilently();
    return false;
  }
  const auto samples = static_cast<int64_t>(result.wave->x.size());
  storeInitialWave(*result.wave);
  // With this source the length is a result, not a setting. It is written after the wave, because
  // its callback is onWaveInputChanged and may read what is stored here.
  length_->setInt(samples);
  return true;
}

// --- Waveforms of the AWG ---

std::string PrecompAdvisor::descriptorPath() const {
  PathPlaceholders placeholders("device", device_);
  // Two channel indices share one core, so 4 and 5 both lead to awgs/2. The undivided index is
  // used later, in loadAwgWave, to pick the channel within the waveform.
  placeholders.set("index", decimal(awgIndex_->value() / 2));
  return expandPlaceholders(placeholders, kDescriptorTemplate);
}

void PrecompAdvisor::requestWaveDescriptors() {
  // Until the selected waveform is loaded, the waves are still those of
  // the source before: the status says so rather than keep an "OK" of
  // another source.
  const bool shown = source_->value() == kNodes;
  // The status belongs to the selected source, so it is left alone while another source is shown,
  // although a changed wave index leads here for any source.
  if (device_.empty()) {
    if (shown) status_->set(kNoDeviceStatus);
    return;
  }
  const std::string path = descriptorPath();
  if (shown) status_->set("Waiting for the AWG waveform descriptors " + path);
  try {
    // The answer is not returned here. It arrives as poll data, where run() passes it to
    // readAwgWaveDescriptors.
    session().getValueAsPollData(NodePath(path));
  } catch (...) {
    // The status is set before the exception goes on, so that it does not stay at "Waiting" for an
    // answer that will not come.
    if (shown) status_->set("Cannot read the AWG waveform descriptors " + path + " - ignoring");
    throw;
  }
}

// The descriptor path does not depend on the wave index. Fetching the descriptors again is what
// starts a load, and the load then picks the waveform by the new index.
void PrecompAdvisor::onWaveIndexChanged() { requestWaveDescriptors(); }

void PrecompAdvisor::onAwgIndexChanged() {
  if (device_.empty()) return;
  // The previous index is not remembered, so the wildcard drops the subscription of whichever core
  // was selected before the new one is subscribed.
  session().unsubscribe(NodePath(
      expandPlaceholders(PathPlaceholders("device", device_), "/$device$/awgs/*/waveform/descriptors")));
  session().subscribe(NodePath(descriptorPath()));
  // The newly selected core's waveforms are shown at once, not only after
  // the instrument next changes its descriptors.
  if (source_->value() == kNodes) requestWaveDescriptors();
}

// Moves the subscriptions from the old device to the new one. A refused name throws before
// anything changes, so the old device stays in use; an empty name ends the connection to the old
// one.
void PrecompAdvisor::onDeviceChanged() {
  const std::string requested = deviceParam_->value();
  // NodePath takes "*" and other pieces that are no device: refused before
  // any subscription changes.
  if (!requested.empty() && !isDeviceName(requested)) {
    OX_THROW(OXAPIException("precompensationAdvisor: \"" + requested + "\" is not a device name."));
  }
  // This has to happen while device_ still holds the old name, from which the descriptor path is
  // made.
  if (!device_.empty()) {
    session().unsubscribe(
        NodePath(expandPlaceholders(PathPlaceholders("device", "*"), kSampleClockTemplate)));
    session().unsubscribe(NodePath(
        expandPlaceholders(PathPlaceholders("device", device_), "/$device$/awgs/*/waveform/descriptors")));
  }
  // Lower case, because polledNode compares lowered keys with paths built from this name.
  device_ = toLowerCopy(requested);
  if (device_.empty()) {
    if (source_->value() == kNodes) status_->set(kNoDeviceStatus);
    return;
  }
  const NodePath clock(expandPlaceholders(PathPlaceholders("device", device_), kSampleClockTemplate));
  session().subscribe(clock);
  // Besides subscribing, the current value is requested as poll data, so that run() can take over
  // the device's rate without waiting for the clock to change.
  session().getValueAsPollData(clock);
  // Subscribes to the descriptors of the selected core on the new device and, if the source is
  // kNodes, requests them at once.
  onAwgIndexChanged();
}

// Reports the reason in the log and in the status and leaves the waves untouched. Callers return
// right after it.
void PrecompAdvisor::refuseDescriptors(const std::string& what) {
  OX_LOG(Severity::error) << "AWG waveform descriptors in precompensationAdvisor refused: " << what;
  status_->set("AWG waveform descriptors refused: " + what + " - ignoring");
}

// Takes the newest descriptors from the polled data, checks them and loads the selected waveform.
// Each check that fails returns before any wave is changed.
void PrecompAdvisor::readAwgWaveDescriptors(const CoreNodeTree& polled) {
  // The path names the selected core, so data of another core still in the poll result is passed
  // over.
  const std::shared_ptr<OxNode> node = polledNode(polled, descriptorPath());
  if (!node) return;
  // The text comes from the instrument: whatever is wrong with it is logged
  // and leaves the previous wave and results.
  const auto* vectors = dynamic_cast<const oxData<CoreVectorData>*>(node.get());
  if (vectors == nullptr) return refuseDescriptors("the node holds no vector data");
  if (vectors->empty()) return refuseDescriptors("the node holds no data");
  // A chunk without samples carries no news, so it is skipped without touching the status.
  if (vectors->lastChunk().data.empty()) return;
  const CoreVectorData& last = vectors->lastChunk().data.back();
  std::string text;
  // A sample without data leaves the text empty, and the parser then decides what that means.
  if (last.data()) text.assign(last.data()->begin(), last.data()->end());
  // A text element ends at its first NUL.
  text.resize(std::strlen(text.c_str()));
  xmlEscape(text);
  const precomp::DescriptorList list = precomp::parseWaveDescriptors(text);
  if (!list.syntaxError.empty()) {
    OX_LOG(Severity::error) << "Error parsing JSON: (" << text
                            << ") in precompensationAdvisor. Message: " << list.syntaxError;
    status_->set("AWG waveform descriptors are no JSON: " + list.syntaxError + " - ignoring");
    return;
  }
  if (!list.structureError.empty()) return refuseDescriptors(list.structureError);
  if (list.waves.empty()) {
    OX_LOG(Severity::warning) << "No AWG waves on the device.";
    status_->set("No AWG waves on the device.");
    return;
  }
  // The descriptor list can be shorter than the index the client chose: index 12 with 10 waveforms
  // becomes 9. The list is known to be non-empty here, so the result is not negative.
  if (static_cast<uint64_t>(waveIndex_->value()) >= list.waves.size()) {
    waveIndex_->setInt(static_cast<int64_t>(list.waves.size()) - 1);
  }
  const precomp::WaveDescriptor& wave = list.waves[static_cast<std::size_t>(waveIndex_->value())];
  // Only an error in the selected waveform's descriptor matters; a faulty entry elsewhere in the
  // list does not block this one.
  if (!wave.error.empty()) return refuseDescriptors(wave.error);
  // Checked on the descriptor's length, before the samples are fetched from the instrument.
  if (wave.length > static_cast<uint64_t>(precomp::kMaxWaveLength)) {
    const std::string tooLong = "AWG wave is too long to be loaded into Precompensation Advisor. Length: " +
                                std::to_string(wave.length) +
                                ". Maximum allowed: " + std::to_string(precomp::kMaxWaveLength);
    OX_LOG(Severity::warning) << tooLong;
    status_->set(tooLong);
    return;
  }
  if (wave.channels == 0) {
    // Every update of the descriptors loads the selected waveform, since it
    // means the instrument's waveforms changed; one without channels has
    // nothing to load.
    status_->set("AWG wave has no channels, nothing to load - ignoring");
    OX_LOG(Severity::warning) << "precompensationAdvisor: " << status_->value();
    return;
  }
  loadAwgWave(wave.channels, wave.marker);
}

// Reads the selected waveform, extracts the samples of the chosen channel and recomputes the
// waves. A failed read throws and a node of the wrong type returns, both with the old waves kept.
void PrecompAdvisor::loadAwgWave(uint64_t channels, bool marker) {
  PathPlaceholders placeholders("device", device_);
  placeholders.set("AWGindex", decimal(awgIndex_->value() / 2));
  placeholders.set("waveIndex", decimal(waveIndex_->value()));
  const std::string path = expandPlaceholders(placeholders, kWaveTemplate);
  OxNodes nodes;
  try {
    nodes = session().get(NodePaths(path), 1);
  } catch (...) {
    status_->set("Cannot read the AWG wave " + path + " - ignoring");
    throw;
  }
  // Stays false for an empty answer, a node without vector data samples, and a waveform that
  // yields no samples for the channel; these share one status text.
  bool loaded = false;
  if (!nodes.empty() && nodes.front()) {
    if (dynamic_cast<const oxData<CoreVectorData>*>(nodes.front().get()) == nullptr) {
      OX_LOG(Severity::error) << "precompensationAdvisor: the AWG wave " << path << " holds no vector data.";
      status_->set("The AWG wave " + path + " holds no vector data - ignoring");
      return;
    }
    if (const CoreVectorData* data = lastVector(*nodes.front())) {
      std::vector<int16_t> words;
      if (data->data()) {
        // The size counts bytes, two to a word, and an odd last byte is dropped: 7 bytes give 3
        // words. Copying with memcpy avoids reading the buffer through a pointer of another type.
        words.resize(data->data()->size() / sizeof(int16_t));
        std::memcpy(words.data(), data->data()->data(), words.size() * sizeof(int16_t));
      }
      auto samples = precomp::awgChannelSamples(words, channels, marker, awgIndex_->value());
      if (samples) {
        awgWaveSamples_ = std::move(*samples);
        // The parameter shows at least kMinWaveLength even for a shorter waveform. The initial
        // wave keeps the true number of samples, as makeAwgInitialWave goes by awgWaveSamples_.
        length_->setInt(
            std::max<int64_t>(static_cast<int64_t>(awgWaveSamples_.size()), precomp::kMinWaveLength));
        loaded = !awgWaveSamples_.empty();
      }
    }
  }
  // Nothing read leaves the wave of the last load, or of the source before.
  const std::string status =
      loaded ? "OK" : "The AWG wave " + path + " holds no samples of its channel - ignoring";
  // The initial wave comes first, since the filters read it, and the latency before the filters,
  // since the forward wave's grid may need it.
  makeAwgInitialWave();
  updateLatency();
  applyFilters();
  // Told once the waves are made: a reader that sees "OK" then reads the
  // waves of this load, not those of the source before.
  status_->set(status);
}

void PrecompAdvisor::makeAwgInitialWave() {
  // With no samples there is nothing to build, and the initial wave already stored remains the
  // input of the filters.
  if (awgWaveSamples_.empty()) return;
  precomp::TimeWave wave;
  const double fs = samplingFreq_->value();
  wave.grid.resize(awgWaveSamples_.size());
  // The waveform is taken to play at the module's sampling rate: sample 240 at 2.4e9 Hz lies at
  // 100 ns.
  for (std::size_t i = 0; i < wave.grid.size(); ++i) wave.grid[i] = static_cast<double>(i) / fs;
  wave.x = awgWaveSamples_;
  storeInitialWave(wave);
}

}  // namespace orvex
