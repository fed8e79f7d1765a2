#pragma once
// Storage for payloads that arrived split over several receives. Slots keep
// their storage when freed so the next split payload needs no allocation.

#include <cstdint>
#include <vector>

namespace orvex::session_protocol {

class TemporaryBuffers {
 public:
  explicit TemporaryBuffers(uint16_t firstId) : firstId_(firstId) {}

  // Takes the bytes of `bytes` into a slot and returns its id; `bytes` gets
  // the slot's former (empty) storage. Throws OXIOInternalException when no
  // id is left.
  uint16_t swapIn(std::vector<uint8_t>& bytes);
  void release(uint16_t id);
  const uint8_t* data(uint16_t id) const noexcept;

  uint16_t firstId() const noexcept { return firstId_; }
  std::size_t slotCount() const noexcept { return slots_.size(); }

 private:
  uint16_t firstId_;
  std::vector<std::vector<uint8_t>> slots_;
};

}  // namespace orvex::session_protocol
