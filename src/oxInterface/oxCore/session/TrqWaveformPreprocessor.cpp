/*
 * Converts TRQ data in two directions. For writing, doPreprocess validates a complex waveform and
 * turns each part into a scaled 32-bit little-endian word; for reading, a visitor walks the chunks
 * of a scope or demodulator vector node and converts the elements in place. The write side keeps
 * no state, so one shared instance serves the process.
 */
#include "oxInterface/oxCore/session/TrqWaveformPreprocessor.hpp"

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cmath>
#include <cstring>
#include <functional>

namespace orvex {
namespace {

// One plus two units in the last place: the squared magnitude of a point on
// the unit circle may come out just above 1.
constexpr double kMaxSquaredMagnitude = 1.0000000000000004;

// Copies instead of casting, so the buffer needs no alignment. The index counts doubles, not
// complex elements: element 3 has its parts at indexes 6 and 7.
double readPart(const uint8_t* bytes, std::size_t index) {
  double part;
  std::memcpy(&part, bytes + index * sizeof part, sizeof part);
  return part;
}

// Rounds to the nearest integer, since the cast alone cuts toward zero: 0.25 gives 32767.75, then
// 32768.25, then 32768, and -0.25 gives -32768. The addend is the double just below one half; with
// 0.5 itself a value just under 0.5 would come out as 1.
int32_t toFullScale(double part) {
  const double v = part * TrqWaveformPreprocessor::kFullScale;
  return static_cast<int32_t>(v + std::copysign(0.49999999999999994, v));
}

class Processor final : public CoreNodeVisitor {
 public:
  explicit Processor(ClientSession& session) : session_(&session) {}

  void visit(oxData<TrqScopeVectorData>& node) override {
    LazyDeviceType deviceType(*session_, extractDeviceId(node.name()));
    // Holds a reference to the local deviceType, so it must not be kept beyond this visit. The
    // type is asked for only if an element calls the function.
    const std::function<bool()> isTrqLi = [&deviceType] { return deviceType.get().isTrqLi(); };
    for (const auto& chunk : node.chunks()) {
      for (auto& element : chunk->data) element.applyScaling(isTrqLi);
    }
  }
  void visit(oxData<TrqDemodulatorVectorData>& node) override {
    const std::string& path = node.name();
    for (const auto& chunk : node.chunks()) {
      for (auto& element : chunk->data) {
        element.convertTimestampDelta(session_->getTimeBase(path), session_->getMaxDemodRate(path));
      }
    }
  }

 private:
  ClientSession* session_;
};

}  // namespace

void TrqWaveformPreprocessor::validate(const void* data, uint32_t elementType, uint64_t count) {
  if (elementType != OX_VECTOR_ELEMENT_COMPLEX_DOUBLE) {
    OX_THROW(OXTypeMismatchException("The vector elements for TRQ waveforms must be of type complex."));
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint64_t i = 0; i < count; ++i) {
    const double re = readPart(bytes, 2 * i);
    const double im = readPart(bytes, 2 * i + 1);
    // A part that is no number would pass a plain comparison and then be
    // converted to an integer, which is undefined.
    if (!std::isfinite(re) || !std::isfinite(im) || re * re + im * im > kMaxSquaredMagnitude) {
      OX_THROW(
          OXOutOfRangeException("The vector elements for TRQ waveforms must be within the unit circle."));
    }
  }
}

PreprocessedValue TrqWaveformPreprocessor::doPreprocess(const void* data, uint32_t elementType,
                                                        uint64_t count) const {
  // Must precede the loop: toFullScale's cast to int32_t is defined only for parts that this check
  // has bounded. With it, a full-scale part of 1 gives 131071.
  validate(data, elementType, count);
  PreprocessedValue out(OX_VECTOR_ELEMENT_UINT32);
  out.reserve(2 * count);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Two words for each element, real part first: 3 elements make 6 words, or 24 bytes.
  for (uint64_t i = 0; i < 2 * count; ++i) {
    const int32_t word = toFullScale(readPart(bytes, i));
    uint8_t little[4];
    // Shifting an unsigned copy gives the same byte order on any host, for negative words too:
    // 131071 becomes FF FF 01 00 and -131071 becomes 01 00 FE FF.
    for (int b = 0; b < 4; ++b) little[b] = static_cast<uint8_t>(static_cast<uint32_t>(word) >> (8 * b));
    out.append(little, sizeof little);
  }
  return out;
}

// Never destroyed: the library's threads may still use it as the process
// exits.
TrqWaveformPreprocessor& trqWaveformPreprocessor() {
  static TrqWaveformPreprocessor* instance = new TrqWaveformPreprocessor;
  return *instance;
}

void preprocessTrqVectorData(ClientSession& session, OxNode& node) {
  Processor processor(session);
  node.accept(processor);
}

}  // namespace orvex
