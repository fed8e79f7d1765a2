#include "api/common/module_event.hpp"

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/PointerRepository.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace orvex {

namespace {

static_assert(sizeof(OXModuleEvent) <= kModuleEventHeaderOffset);
static_assert(sizeof(OXChunkHeader) == kModuleEventValueOffset - kModuleEventHeaderOffset);
static_assert(sizeof(SweeperWaveHeader) == 24);

[[noreturn]] void refuse() { OX_THROW(ApiCommandException()); }

// Writes values one after another into the value area.
class ValueWriter {
 public:
  explicit ValueWriter(uint8_t* at) : at_(at) {}
  template <class T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable<T>::value);
    std::memcpy(at_, &value, sizeof value);
    at_ += sizeof value;
  }
  void putBytes(const void* bytes, std::size_t size) {
    if (size != 0) std::memcpy(at_, bytes, size);
    at_ += size;
  }
  void skip(std::size_t size) { at_ += size; }
  uint8_t* at() const noexcept { return at_; }

 private:
  uint8_t* at_;
};

// A named column of a wave with at least `points` values; a shorter or
// missing one is refused before anything is read.
const std::vector<double>& column(const std::map<std::string, std::vector<double>>& signals,
                                  const std::string& name, uint64_t points) {
  const auto found = signals.find(name);
  if (found == signals.end() || found->second.size() < points) refuse();
  return found->second;
}

const std::vector<uint64_t>& column(const std::map<std::string, std::vector<uint64_t>>& signals,
                                    const std::string& name, uint64_t points) {
  const auto found = signals.find(name);
  if (found == signals.end() || found->second.size() < points) refuse();
  return found->second;
}

// One field of a sweeper point: a named double or 64-bit column.
struct SweeperField {
  const std::vector<double>* doubles = nullptr;
  const std::vector<uint64_t>* words = nullptr;
  bool lowWordAndPad = false;
};

std::vector<SweeperField> sweeperFields(const CoreSweeperWave& wave, uint8_t layout, uint64_t points) {
  std::vector<SweeperField> fields;
  const auto d = [&](const std::string& name) {
    fields.push_back({&column(wave.doubleSignals, name, points), nullptr, false});
  };
  const auto u = [&](const std::string& name) {
    fields.push_back({nullptr, &column(wave.uint64Signals, name, points), false});
  };
  const auto statistics = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      d(name);
      d(std::string(name) + "stddev");
      d(std::string(name) + "pwr");
    }
  };
  d("grid");
  d("bandwidth");
  u("count");
  if (layout == 0) {
    d("value");
    d("stddev");
    d("pwr");
    return fields;
  }
  d("tc");
  d("tcmeas");
  d("settling");
  u("settimestamp");
  u("nexttimestamp");
  if (layout == 1) {
    statistics({"x", "y", "r", "phase", "frequency", "auxin0", "auxin1"});
  } else {
    statistics({"realz", "imagz", "absz", "phasez", "frequency", "param0", "param1", "drive", "bias"});
    fields.push_back({nullptr, &column(wave.uint64Signals, "flags", points), true});
  }
  return fields;
}

class CoreNodeToOXModuleEventVisitor final : public CoreNodeVisitor {
 public:
  CoreNodeToOXModuleEventVisitor(const ModuleResultEntry& entry, uint64_t index, OXModuleEvent** slot,
                                 PointerRepository& blocks)
      : entry_(entry), index_(index), slot_(slot), blocks_(blocks) {}

  void visit(OxNodeNone&) override { updateEventSize(0, nullptr); }
  void visit(std::nullptr_t) override { updateEventSize(0, nullptr); }

  void visit(oxData<CoreString>& node) override {
    const auto& chunk = waveChunk(node);
    const std::string& text = chunk.data.front().value;
    writeText(node.timestamped(), chunk.data.front().timestamp, text, text.size(), *chunk.header);
  }
  void visit(oxData<std::string>& node) override {
    const auto& chunk = waveChunk(node);
    const std::string& text = chunk.data.front();
    // Copied as text: up to its first zero byte, the rest zero-filled.
    writeText(node.timestamped(), chunk.timing.lastTimestamp, text, std::strlen(text.c_str()), *chunk.header);
  }
  void visit(oxData<CoreInteger>& node) override {
    const bool timed = node.timestamped();
    samples(node, timed ? 33 : 2, timed ? 16 : 8, [timed](ValueWriter& out, const CoreInteger& s) {
      if (timed) out.put(s.timestamp);
      out.put(s.value);
    });
  }
  void visit(oxData<CoreDemodSample>& node) override { asIs<64>(node, 3); }
  void visit(oxData<CoreAuxInSample>& node) override { asIs<24>(node, 5); }
  void visit(oxData<CoreDioSample>& node) override {
    samples(node, 6, 16, [](ValueWriter& out, const CoreDioSample& s) {
      out.put(s.timestamp);
      out.put(s.bits);
      out.put(uint32_t{0});
    });
  }
  void visit(oxData<CoreDouble>& node) override {
    const bool timed = node.timestamped();
    samples(node, timed ? 32 : 1, timed ? 16 : 8, [timed](ValueWriter& out, const CoreDouble& s) {
      if (timed) out.put(s.timestamp);
      out.put(s.value);
    });
  }
  void visit(oxData<CoreComplex>& node) override {
    samples(node, 34, 24, [](ValueWriter& out, const CoreComplex& s) {
      out.put(s.timestamp);
      out.put(s.real);
      out.put(s.imag);
    });
  }
  void visit(oxData<CorePwaWave>& node) override {
    const auto& chunk = waveChunk(node);
    const CorePwaWave& wave = chunk.data.front();
    if (wave.bins.size() > std::numeric_limits<uint32_t>::max()) refuse();
    ValueWriter out = updateEventSize(48 + 32 * uint64_t(wave.bins.size()), chunk.header.get());
    out.put(wave.timestamp);
    out.put(wave.sampleCount);
    out.put(wave.inputSelect);
    out.put(wave.oscSelect);
    out.put(wave.harmonic);
    out.put(static_cast<uint32_t>(wave.bins.size()));
    out.put(wave.frequency);
    out.put(wave.mode);
    out.put(wave.type);
    out.put(wave.overflow);
    out.put(wave.commensurable);
    out.put(uint32_t{0});
    for (const PwaBin& bin : wave.bins) {
      out.put(bin.binPhase);
      out.put(bin.x);
      out.put(bin.y);
      out.put(bin.countBin);
      out.skip(4);
    }
    finish(8, 1);
  }
  void visit(oxData<CoreScopeWave>& node) override {
    const auto& chunk = waveChunk(node);
    const CoreScopeWave& wave = chunk.data.front();
    const void* data = nullptr;
    uint64_t bytes = 0;
    switch (wave.sampleFormat) {
      case 0:
      case 4:
        data = wave.samplesInt16.data();
        bytes = wave.samplesInt16.size() * sizeof(int16_t);
        break;
      case 1:
      case 5:
        data = wave.samplesInt32.data();
        bytes = wave.samplesInt32.size() * sizeof(int32_t);
        break;
      case 2:
      case 6:
        data = wave.samplesFloat.data();
        bytes = wave.samplesFloat.size() * sizeof(float);
        break;
      default:
        refuse();
    }
    ValueWriter out = updateEventSize(376 + bytes, chunk.header.get());
    out.put(wave.timestamp);
    out.put(wave.triggerTimestamp);
    out.put(wave.dt);
    out.put(wave.channelEnable);
    out.put(wave.channelInput);
    out.put(wave.triggerEnable);
    out.put(wave.triggerInput);
    out.skip(2);
    out.put(wave.channelBWLimit);
    out.put(wave.channelMath);
    out.put(wave.channelScaling);
    out.put(wave.sequenceNumber);
    out.put(wave.segmentNumber);
    out.put(wave.blockNumber);
    out.put(wave.totalSamples);
    out.put(wave.dataTransferMode);
    out.put(wave.blockMarker);
    out.put(wave.flags);
    out.put(wave.sampleFormat);
    out.put(wave.sampleCount);
    out.put(wave.channelOffset);
    out.put(wave.totalSegments);
    out.skip(252);
    out.putBytes(data, bytes);
    finish(36, 1);
  }
  void visit(oxData<CoreTreeChange>& node) override {
    const bool timed = node.timestamped();
    samples(node, timed ? 48 : 16, timed ? 48 : 36, [timed](ValueWriter& out, const CoreTreeChange& s) {
      if (timed) out.put(s.timestamp);
      out.put(s.action);
      std::array<char, 32> name{};
      std::memcpy(name.data(), s.name.data(), std::min<std::size_t>(s.name.size(), name.size() - 1));
      out.put(name);
      if (timed) out.skip(4);
    });
  }
  void visit(oxData<CoreSweeperWave>& node) override {
    const auto& chunk = waveChunk(node);
    const CoreSweeperWave& wave = chunk.data.front();
    const uint8_t layout = wave.header.sampleformat;
    if (layout == 3 || layout == 4)
      OX_THROW(OXAPIException("Unsupported conversion of TRQ demodulator data."));
    const uint64_t points = layout <= 2 ? wave.header.samplecount : 0;
    const uint64_t pointSize = layout == 0 ? 48 : layout == 1 ? 232 : layout == 2 ? 288 : 0;
    const std::vector<SweeperField> fields =
        layout <= 2 ? sweeperFields(wave, layout, points) : std::vector<SweeperField>{};
    ValueWriter out = updateEventSize(32 + checkedProduct(pointSize, points), chunk.header.get());
    out.put(wave.timestamp());
    out.put(wave.header);
    for (uint64_t i = 0; i < points; ++i) {
      for (const SweeperField& field : fields) {
        if (field.doubles) {
          out.put((*field.doubles)[i]);
        } else if (field.lowWordAndPad) {
          out.put(static_cast<uint32_t>((*field.words)[i]));
          out.skip(4);
        } else {
          out.put((*field.words)[i]);
        }
      }
    }
    finish(64, 1);
  }
  void visit(oxData<CoreSpectrumWave>& node) override {
    const auto& chunk = waveChunk(node);
    const CoreSpectrumWave& wave = chunk.data.front();
    const uint64_t points = wave.header.sampleCount;
    std::vector<const std::vector<double>*> columns;
    for (const char* name : {"grid", "filter", "x", "y", "r"})
      columns.push_back(&column(wave.signals(), name, points));
    ValueWriter out = updateEventSize(88 + checkedProduct(40, points), chunk.header.get());
    out.put(wave.header);
    writePoints(out, columns, points);
    finish(65, 1);
  }
  void visit(oxData<CoreAdvisorWave>& node) override {
    const auto& chunk = waveChunk(node);
    const CoreAdvisorWave& wave = chunk.data.front();
    const uint64_t points = wave.sampleCount;
    std::vector<const std::vector<double>*> columns;
    for (const char* name : {"grid", "x", "y"}) columns.push_back(&column(wave.signals(), name, points));
    ValueWriter out = updateEventSize(32 + checkedProduct(24, points), chunk.header.get());
    out.put(wave.timestamp);
    out.put(wave.sampleCount);
    out.put(wave.flags);
    out.put(wave.sampleFormat);
    out.putBytes(std::array<uint8_t, 6>{}.data(), 6);
    out.put(wave.reserved);
    writePoints(out, columns, points);
    finish(66, 1);
  }
  void visit(oxData<CoreAsyncReply>& node) override {
    samples(node, 50, 24, [](ValueWriter& out, const CoreAsyncReply& s) {
      out.put(s.timestamp);
      out.put(s.sampleTimestamp);
      out.put(s.command);
      out.put(static_cast<uint16_t>(s.resultCode & 0xFFFF));
      out.put(s.tag);
    });
  }
  // Module events have no form for vector data: refused rather than
  // reported as a success that leaves the caller's event as it was.
  void visit(oxData<CoreVectorData>&) override { refuse(); }
  void visit(oxData<TrqWaveformVectorData>&) override { refuse(); }
  void visit(oxData<TrqResultLoggerVectorData>&) override { refuse(); }
  void visit(oxData<TrqScopeVectorData>&) override { refuse(); }
  void visit(oxData<TrqDemodulatorVectorData>&) override { refuse(); }
  void visit(oxData<CoreImpedanceSample>& node) override { asIs<80>(node, 68); }
  void visit(oxData<CoreCounterSample>& node) override { asIs<16>(node, 46); }
  void visit(oxData<CoreTriggerSample>& node) override {
    samples(node, 47, 40, [](ValueWriter& out, const CoreTriggerSample& s) {
      out.put(s.timestamp);
      out.put(s.sampleTick);
      out.put(s.trigger);
      out.put(s.missedTriggers);
      out.put(s.awgTrigger);
      out.put(s.dio);
      out.put(s.sequenceIndex);
      out.skip(4);
    });
  }

 private:
  static uint64_t checkedProduct(uint64_t size, uint64_t count) {
    // Far beyond any block that could be allocated; keeps the sizes exact.
    if (size != 0 && count > (std::numeric_limits<uint64_t>::max() / 4) / size) refuse();
    return size * count;
  }

  template <class T>
  const oxDataChunk<T>& chunkOf(const oxData<T>& node) const {
    const auto& chunks = node.chunks();
    if (chunks.empty() || index_ >= chunks.size()) refuse();
    return *chunks[index_];
  }
  template <class T>
  const oxDataChunk<T>& waveChunk(const oxData<T>& node) const {
    const auto& chunk = chunkOf(node);
    if (chunk.data.size() != 1) refuse();
    return chunk;
  }

  template <class T, class Write>
  void samples(const oxData<T>& node, uint32_t valueType, uint64_t entryBytes, const Write& write) {
    const auto& chunk = chunkOf(node);
    if (chunk.data.size() > std::numeric_limits<uint32_t>::max()) refuse();
    ValueWriter out = updateEventSize(entryBytes * chunk.data.size(), chunk.header.get());
    for (const T& sample : chunk.data) write(out, sample);
    finish(valueType, static_cast<uint32_t>(chunk.data.size()));
  }
  // The sample record is the entry, byte for byte.
  template <std::size_t Bytes, class T>
  void asIs(const oxData<T>& node, uint32_t valueType) {
    static_assert(sizeof(T) == Bytes && std::is_trivially_copyable<T>::value);
    samples(node, valueType, Bytes, [](ValueWriter& out, const T& s) { out.put(s); });
  }

  void writeText(bool timed, uint64_t timestamp, const std::string& text, std::size_t copied,
                 const ChunkHeader& header) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) refuse();
    ValueWriter out = updateEventSize(text.size() + (timed ? 16 : 4), &header);
    if (timed) out.put(timestamp);
    out.put(static_cast<uint32_t>(text.size()));
    out.putBytes(text.data(), copied);
    std::memset(out.at(), 0, text.size() - copied);
    finish(timed ? 38 : 7, 1);
  }

  static void writePoints(ValueWriter& out, const std::vector<const std::vector<double>*>& columns,
                          uint64_t points) {
    for (uint64_t i = 0; i < points; ++i) {
      for (const auto* values : columns) out.put((*values)[i]);
    }
  }

  // Prepares the caller's event for `valueBytes` bytes of values; returns
  // the writer at the start of the value area.
  ValueWriter updateEventSize(uint64_t valueBytes, const ChunkHeader* header) {
    const uint64_t size = moduleEventBlockSize(valueBytes);
    OXModuleEvent* event = *slot_;
    if (event != nullptr && !blocks_.contains(event)) throw std::bad_alloc();
    if (event == nullptr || event->allocatedSize < size) {
      // The new block is made before the old one goes, so that a failure
      // leaves the caller's pointer valid.
      auto* block = static_cast<uint8_t*>(blocks_.allocate(size));
      if (event != nullptr) blocks_.deallocate(event);
      event = reinterpret_cast<OXModuleEvent*>(block);
      event->allocatedSize = size;
      *slot_ = event;
    }
    auto* block = reinterpret_cast<uint8_t*>(event);
    event->header = reinterpret_cast<OXChunkHeader*>(block + kModuleEventHeaderOffset);
    event->valueType = 0;
    event->count = 0;
    event->value = block + kModuleEventValueOffset;
    std::memset(event->path, 0, sizeof event->path);
    std::memcpy(event->path, entry_.first.data(),
                std::min<std::size_t>(entry_.first.size(), sizeof event->path - 1));
    if (header) {
      ChunkHeader::toApiChunkHeader(*event->header, *header);
    } else {
      ChunkHeader::clearApiChunkHeader(*event->header);
    }
    event_ = event;
    return ValueWriter(block + kModuleEventValueOffset);
  }

  void finish(uint32_t valueType, uint32_t count) {
    event_->valueType = valueType;
    event_->count = count;
  }

  const ModuleResultEntry& entry_;
  const uint64_t index_;
  OXModuleEvent** slot_;
  PointerRepository& blocks_;
  OXModuleEvent* event_ = nullptr;
};

}  // namespace

uint64_t moduleEventBlockSize(uint64_t valueBytes) {
  const uint64_t need = valueBytes + kModuleEventValueOffset;
  uint64_t size = 1024;
  while (size < need) size *= 2;
  return size;
}

void fillModuleEvent(const ModuleResultEntry& entry, uint64_t index, OXModuleEvent** slot,
                     PointerRepository& blocks) {
  if (!entry.second) OX_THROW(ApiCommandException());
  CoreNodeToOXModuleEventVisitor visitor(entry, index, slot, blocks);
  entry.second->accept(visitor);
}

}  // namespace orvex
