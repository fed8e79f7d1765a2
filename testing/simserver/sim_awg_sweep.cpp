/*
 * Overlays the sweeper's marks on sample payloads that have already been generated. applyAwgSweep
 * reads the sweep's nodes, compares the time stamps of enable and value with those in the cursor
 * to notice new writes, and then walks the records. The cursor carries the run from one payload to
 * the next, so the payloads of a stream must be passed in order and with the same cursor.
 */
#include "simserver/sim_awg_sweep.hpp"

#include "simserver/sim_messages.hpp"
#include "simserver/sim_streams.hpp"

#include <algorithm>

namespace orvex::simserver {

namespace {

struct TriggerPlace {
  std::size_t recordSize = 0;
  std::size_t triggerAt = 0;
};

bool triggerPlaceOf(uint16_t valueType, TriggerPlace& place) {
  switch (valueType) {
    case kVtDemod:
      place = {64, 44};
      return true;
    case kVtImpedance:
      place = {80, 44};
      return true;
    case kVtCounter:
      place = {16, 12};
      return true;
    default:
      return false;
  }
}

// "/dev1/demods/0/sample" gives "dev1". Without a second slash the computed length is huge and
// substr stops at the end of the path.
std::string deviceOf(const std::string& path) {
  const std::size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return {};
  return path.substr(start, path.find('/', start) - start);
}

// A missing node counts as 0: without a mode node the sweep is self-running, without a count node
// it has no steps.
int64_t integerAt(const SimNodeTree& tree, const std::string& path) {
  const auto v = tree.get(path);
  if (!v) return 0;
  return v->kind == SimValue::Kind::Integer ? v->i : static_cast<int64_t>(v->d);
}

}  // namespace

std::vector<std::string> applyAwgSweep(SimNodeTree& tree, const SimAwgSweepSpec& spec,
                                       std::vector<uint8_t>& payload, SimAwgCursor& cursor) {
  std::vector<std::string> changed;
  const SamplePayloadView view = viewSamplePayload(payload);
  TriggerPlace place;
  if (!triggerPlaceOf(view.valueType, place)) return changed;
  const std::string base = "/" + lowerCopy(deviceOf(view.path)) + "/raw/awgs/0/sweeps/0/";
  const auto enable = tree.get(base + "enable");
  if (!enable) return changed;
  if (enable->kind != SimValue::Kind::Integer || enable->i != 1) {
    // The level is kept, so demodulator samples go on showing the last output after the sweep is
    // disabled.
    cursor.running = false;
  } else if (!cursor.running || enable->timestamp != cursor.enableStamp) {
    // A new run begins with this payload's first sample.
    cursor.running = true;
    cursor.enableStamp = enable->timestamp;
    cursor.valueStamp = 0;
    cursor.inStep = false;
    cursor.step = 0;
    cursor.sampleInStep = 0;
  }
  if (!cursor.running && !cursor.hasLevel) return changed;
  const uint32_t mark = 1u << (kSimAwgTriggerBit + spec.trigger);
  const bool selfRunning = integerAt(tree, base + "mode") == 0;
  if (cursor.running && !selfRunning) {
    const auto value = tree.get(base + "value");
    // A value written before the enable starts no step, and the stored stamp keeps one write from
    // starting a second step in the next payload. Of several writes between two payloads only the
    // last is seen.
    if (value && value->timestamp > cursor.enableStamp && value->timestamp != cursor.valueStamp) {
      cursor.valueStamp = value->timestamp;
      cursor.inStep = true;
      cursor.sampleInStep = 0;
      cursor.level = value->kind == SimValue::Kind::Integer ? static_cast<double>(value->i) : value->d;
      cursor.hasLevel = true;
      const auto node = tree.get(base + "node");
      if (node && node->kind == SimValue::Kind::Bytes && !node->bytes.empty()) {
        const std::string target = lowerCopy(std::string(node->bytes.begin(), node->bytes.end()));
        if (tree.assignNumber(target, cursor.level, static_cast<int64_t>(cursor.level), false)) {
          changed.push_back(target);
        }
      }
    }
  }
  const int64_t count = integerAt(tree, base + "count");
  const auto skipped = [&](uint64_t step) {
    return std::find(spec.skippedSteps.begin(), spec.skippedSteps.end(), step) != spec.skippedSteps.end();
  };
  // The unmarked sample 0 separates the marks of neighbouring steps, even when markSamples fills
  // the rest of the step.
  const auto marked = [&](uint64_t j) { return j >= 1 && j <= spec.markSamples; };
  for (uint32_t n = 0; n < view.count; ++n) {
    const std::size_t at = view.recordsAt + static_cast<std::size_t>(n) * place.recordSize;
    uint32_t word = 0;
    if (cursor.running && selfRunning) {
      // A loop, since several steps in a row may be skipped. With samplesPerStep 3, count 3 and
      // step 1 skipped, six samples carry steps 0, 0, 0, 2, 2, 2 and later ones add nothing to the
      // trigger word.
      while (static_cast<int64_t>(cursor.step) < count &&
             (skipped(cursor.step) || cursor.sampleInStep >= spec.samplesPerStep)) {
        ++cursor.step;
        cursor.sampleInStep = 0;
      }
      if (static_cast<int64_t>(cursor.step) < count) {
        word =
            static_cast<uint32_t>(cursor.step << kSimAwgStepShift) | (marked(cursor.sampleInStep) ? mark : 0);
        cursor.level = spec.firstLevel + static_cast<double>(cursor.step) * spec.levelStep;
        cursor.hasLevel = true;
        ++cursor.sampleInStep;
      }
    } else if (cursor.running && cursor.inStep) {
      if (marked(cursor.sampleInStep)) word = mark;
      ++cursor.sampleInStep;
    }
    // ORed in, so trigger bits already set in the record survive.
    putPayloadU32(payload, at + place.triggerAt, payloadU32(payload, at + place.triggerAt) | word);
    if (view.valueType == kVtDemod && cursor.hasLevel) putPayloadF64(payload, at + 48, cursor.level);
  }
  return changed;
}

}  // namespace orvex::simserver
