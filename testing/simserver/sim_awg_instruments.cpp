/*
 * Holds a table of simulated instrument models and writes a chosen one into a SimNodeTree as
 * device nodes. A preset is a plain value: it is looked up by type name, may be altered, and shows
 * up in a tree only when addAwgInstrument turns it into nodes. From then on the tree is the shared
 * state: the two progress functions find a core's elf/progress node by its path and move it after
 * uploads and on reads. Device names and paths are lower-cased on both sides, so they meet
 * whatever case the caller used.
 */
#include "simserver/sim_awg_instruments.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orvex::simserver {
namespace {

// Vector element type of a compiled image: 32-bit words.
constexpr uint8_t kElfWordType = 2;

// The optional revision, grouping and FIFO play fields stay unset here, so a family helper or
// preset has to fill them for their nodes to exist.
SimAwgInstrument model(const std::string& name, std::vector<std::string> options, SimAwgCores cores,
                       int count, double sampleClock, int64_t fpgaRevision) {
  SimAwgInstrument i;
  i.typeName = name;
  i.options = std::move(options);
  i.cores = cores;
  i.coreCount = count;
  i.sampleClock = sampleClock;
  i.fpgaRevision = fpgaRevision;
  return i;
}

SimAwgInstrument vrx(const std::string& name, std::vector<std::string> options, SimAwgCores cores,
                     int count) {
  return model(name, std::move(options), cores, count, 1.8e9, 68043);
}

// A count of 0 also switches the core kind to none, so the base model gets no core nodes. The two
// fields set below give this family its slave revision and channel grouping nodes.
SimAwgInstrument pxawg(const std::string& name, std::vector<std::string> options, int count) {
  SimAwgInstrument i =
      model(name, std::move(options), count > 0 ? SimAwgCores::awgs : SimAwgCores::none, count, 2.4e9, 67225);
  i.slaveRevision = 67224;
  i.channelGrouping = 0;
  return i;
}

SimAwgInstrument trq(const std::string& name, std::vector<std::string> options, SimAwgCores cores,
                     int count) {
  return model(name, std::move(options), cores, count, 2.0e9, 69950);
}

// Builds the table anew on every call, so a caller that alters its preset does not affect later
// lookups.
std::vector<SimAwgInstrument> presets() {
  return {
      vrx("VRX", {"AWG"}, SimAwgCores::awgs, 2),
      vrx("VRXLI", {"AWG", "MOD"}, SimAwgCores::awgs, 2),
      vrx("VRXAWG", {"AWG", "CNT"}, SimAwgCores::awgs, 2),
      vrx("VRXIA", {"AWG", "IA"}, SimAwgCores::awgs, 2),
      vrx("VRXQA", {"QA", "AWG"}, SimAwgCores::awgs, 1),
      // The base model of the family has no sequencer of its own.
      pxawg("PXAWG", {}, 0),
      pxawg("PXAWG4", {}, 2),
      // Memory extension, and a bitstream new enough to know FIFO play.
      [] {
        SimAwgInstrument i = pxawg("PXAWG8", {"ME"}, 4);
        i.fifoPlay = 0;
        return i;
      }(),
      trq("TRQQA2", {}, SimAwgCores::qaGenerators, 2),
      trq("TRQQA4", {}, SimAwgCores::qaGenerators, 4),
      trq("TRQSG4", {}, SimAwgCores::sgChannels, 4),
      trq("TRQSG8", {}, SimAwgCores::sgChannels, 8),
      [] {
        // Mixed model: addAwgInstrument creates six sgchannels cores from coreCount and, besides
        // them, qachannels/0/generator from qaGeneratorCount.
        SimAwgInstrument i = trq("TRQQC", {"QC6CH"}, SimAwgCores::sgChannels, 6);
        i.qaGeneratorCount = 1;
        return i;
      }(),
      trq("TRQLI", {}, SimAwgCores::none, 0),
  };
}

// The options "AWG" and "MOD" become two lines with one newline between them and none at the end;
// an empty list gives an empty text.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// The data and progress nodes have to be siblings under base/elf, because noteElfUploaded derives
// one path from the other.
void addCore(SimNodeTree& tree, const std::string& base) {
  tree.setVector(base + "/elf/data", kElfWordType, {});
  tree.setDouble(base + "/elf/progress", 0.0);
  tree.setInteger(base + "/enable", 0);
}

}  // namespace

// The match is exact, case included.
SimAwgInstrument awgInstrumentPreset(const std::string& typeName) {
  for (SimAwgInstrument& preset : presets()) {
    if (preset.typeName == typeName) return preset;
  }
  throw std::invalid_argument("no simulated AWG instrument of type " + typeName);
}

std::vector<std::string> awgInstrumentTypeNames() {
  std::vector<std::string> names;
  for (const SimAwgInstrument& preset : presets()) names.push_back(preset.typeName);
  return names;
}

void addAwgInstrument(SimNodeTree& tree, const std::string& device, const SimAwgInstrument& instrument) {
  const std::string d = "/" + lowerCopy(device);
  tree.setString(d + "/features/devtype", instrument.typeName);
  tree.setString(d + "/features/options", joinedLines(instrument.options));
  tree.setString(d + "/features/serial", lowerCopy(device));
  tree.setDouble(d + "/system/clocks/sampleclock/freq", instrument.sampleClock);
  tree.setInteger(d + "/system/fpgarevision", instrument.fpgaRevision);
  if (instrument.slaveRevision) tree.setInteger(d + "/system/slaverevision", *instrument.slaveRevision);
  if (instrument.channelGrouping)
    tree.setInteger(d + "/system/awg/channelgrouping", *instrument.channelGrouping);
  if (instrument.fifoPlay) tree.setInteger(d + "/raw/system/awg/fifoplay", *instrument.fifoPlay);
  for (int n = 0; n < instrument.qaGeneratorCount; ++n) {
    addCore(tree, d + "/qachannels/" + std::to_string(n) + "/generator");
  }
  for (int n = 0; n < instrument.coreCount; ++n) {
    const std::string index = std::to_string(n);
    switch (instrument.cores) {
      case SimAwgCores::awgs:
        addCore(tree, d + "/awgs/" + index);
        break;
      case SimAwgCores::qaGenerators:
        addCore(tree, d + "/qachannels/" + index + "/generator");
        break;
      case SimAwgCores::sgChannels:
        addCore(tree, d + "/sgchannels/" + index + "/awg");
        break;
      case SimAwgCores::none:
        break;
    }
  }
}

void setAwgWaveDescriptors(SimNodeTree& tree, const std::string& device, int core, const std::string& json) {
  constexpr uint8_t kText = 6;
  tree.setVector("/" + lowerCopy(device) + "/awgs/" + std::to_string(core) + "/waveform/descriptors", kText,
                 std::vector<uint8_t>(json.begin(), json.end()));
}

void setAwgWave(SimNodeTree& tree, const std::string& device, int core, int wave,
                const std::vector<int16_t>& words) {
  constexpr uint8_t kWords = 1;
  std::vector<uint8_t> bytes(words.size() * sizeof(int16_t));
  // An empty vector may hand out a null pointer, which memcpy does not allow even for size 0. The
  // words are copied in the host's byte order.
  if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  tree.setVector(
      "/" + lowerCopy(device) + "/awgs/" + std::to_string(core) + "/waveform/waves/" + std::to_string(wave),
      kWords, std::move(bytes));
}

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void noteElfUploaded(SimNodeTree& tree, const std::string& path, SimElfProgress mode) {
  const std::string data = "/elf/data";
  const std::string key = lowerCopy(path);
  if (mode == SimElfProgress::untouched || !endsWith(key, data)) return;
  // For /dev1/awgs/0/elf/data this cuts nine characters and yields /dev1/awgs/0/elf/progress.
  const std::string progress = key.substr(0, key.size() - data.size()) + "/elf/progress";
  // A device without the progress node does not gain one by an upload.
  if (!tree.get(progress)) return;
  const double value = mode == SimElfProgress::complete ? 100.0 : mode == SimElfProgress::stall ? 40.0 : 0.0;
  tree.setDouble(progress, value);
}

void noteElfProgressRead(SimNodeTree& tree, const std::string& path, SimElfProgress mode) {
  // Asked on every get: the mode first, before the path is looked at.
  if (mode != SimElfProgress::ramp) return;
  const std::string key = lowerCopy(path);
  if (!endsWith(key, "/elf/progress")) return;
  const auto value = tree.get(key);
  // At 100 the ramp ends and the node is no longer written. After an upload has set 0, successive
  // calls set 25, 50, 75 and 100.
  if (!value || value->kind != SimValue::Kind::Double || value->d >= 100.0) return;
  tree.setDouble(key, std::min(100.0, value->d + 25.0));
}

}  // namespace orvex::simserver
