#pragma once
// Turns the events of one node path into NodeData: most value kinds pass as
// the raw event; vector transfers, which arrive split over several events,
// are reassembled first, and the vectors of the TRQ instruments decoded.

#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/NodeData.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace orvex {

class ClientSession;

namespace detail {

class OxEventProcessor {
 public:
  virtual ~OxEventProcessor() = default;
  // Empty while the event completes nothing. Raw-event results refer to
  // `event` and must be consumed before it is overwritten.
  virtual std::unique_ptr<NodeData> process(const OXEvent& event) = 0;
};

class OxEventIdentityProcessor final : public OxEventProcessor {
 public:
  std::unique_ptr<NodeData> process(const OXEvent& event) override;
};

class CoreVectorDeserializer final : public OxEventProcessor {
 public:
  explicit CoreVectorDeserializer(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<NodeData> process(const OXEvent& event) override;

 private:
  CoreVectorData staging_;
  std::string path_;
};

// One of the TRQ vector types; the session must outlive the processor.
template <class T>
class TrqDeserializer final : public OxEventProcessor {
 public:
  TrqDeserializer(std::string path, ClientSession& session) : path_(std::move(path)), session_(&session) {}
  std::unique_ptr<NodeData> process(const OXEvent& event) override;

 private:
  CoreVectorData assembly_;
  std::string path_;
  ClientSession* session_;
};

// TRQ demodulator vectors unpacked into ordinary demodulator samples.
class TrqDemodSampleDeserializer final : public OxEventProcessor {
 public:
  TrqDemodSampleDeserializer(std::string path, ClientSession& session) : inner_(std::move(path), session) {}
  std::unique_ptr<NodeData> process(const OXEvent& event) override;

 private:
  TrqDeserializer<TrqDemodulatorVectorData> inner_;
};

// The samples of demodulator vectors: sample k of a vector at its first
// timestamp plus k steps, x and y its integer parts times the vector's scale.
std::vector<CoreDemodSample> demodVectorsToSamples(const std::vector<TrqDemodulatorVectorData>& vectors);

}  // namespace detail

// The processor for the events of `path` (lower-cased) of a value type.
std::unique_ptr<detail::OxEventProcessor> makeEventProcessor(const std::string& path, uint32_t valueType,
                                                             bool demodVectorsAsSamples,
                                                             ClientSession& session);

}  // namespace orvex
