/*
 * Encodes blocks of impedance, counter and tree-change records whose fields are computed from the
 * running sample index. Index and timestamp live in the caller's SimStreamState, so consecutive
 * blocks continue one sequence. The stream kind picks both the value type in the header and the
 * record layout, and the two choices must agree.
 */
#include "simserver/sim_record_streams.hpp"

#include "simserver/sim_codec.hpp"
#include "simserver/sim_messages.hpp"

namespace orvex::simserver {

bool isRecordStream(SimStream stream) {
  return stream == SimStream::impedance || stream == SimStream::counter || stream == SimStream::treeChange;
}

void addRecordStreams(SimNodeTree& tree, const std::string& device) {
  const std::string d = "/" + lowerCopy(device);
  tree.setStream(d + "/imps/0/sample", SimStream::impedance);
  tree.setStream(d + "/cnts/0/sample", SimStream::counter);
  tree.setStream(d + "/tree/changes", SimStream::treeChange);
}

std::string simTreeChangeName(uint64_t n) { return "/node" + std::to_string(n); }

// Expects a kind that isRecordStream accepts, because the last branch of both choices takes
// whatever is left as a tree change.
std::vector<uint8_t> recordStreamPayload(SimStream stream, const std::string& path, uint32_t count,
                                         SimStreamState& state, double rate,
                                         const std::vector<StreamJump>& jumps) {
  const uint16_t valueType = stream == SimStream::impedance ? kVtImpedance
                             : stream == SimStream::counter ? kVtCounter
                                                            : kVtTreeChange;
  const uint64_t step = simTicksPerSample(rate);
  Encoder e;
  e.u16(valueType).u32(count).str(path);
  for (uint32_t i = 0; i < count; ++i) {
    // atSample counts from the start of the stream, not of the block. The extra ticks stay in the
    // state, so a jump shifts its own record and the later ones.
    for (const StreamJump& jump : jumps) {
      if (jump.atSample == state.sampleIndex) state.timestamp += jump.extraTicks;
    }
    const uint64_t n = state.sampleIndex;
    const auto v = static_cast<double>(n);
    switch (stream) {
      case SimStream::impedance:
        e.u64(state.timestamp).f64(v).f64(-v).f64(1000.0 + v).f64(0.5);
        e.u32(static_cast<uint32_t>(n)).u32(static_cast<uint32_t>(n % 4));
        e.f64(2 * v).f64(3 * v).f64(0.1).f64(-0.1);
        break;
      case SimStream::counter:
        e.u64(state.timestamp).u32(static_cast<uint32_t>(n)).u32(static_cast<uint32_t>(n % 4));
        break;
      default: {
        char name[32] = {};
        const std::string text = simTreeChangeName(n);
        // copy writes no terminator; the zeroed array supplies it. "/node" plus at most 20 digits
        // is 25 bytes, which fits.
        text.copy(name, sizeof name);
        e.u64(state.timestamp).u32(n % 2 == 0 ? 1 : 2).raw(name, sizeof name).u32(0);
        break;
      }
    }
    state.timestamp += step;
    ++state.sampleIndex;
  }
  return std::move(e.bytes());
}

}  // namespace orvex::simserver
