#include "io/protocol/session/binmsg/framing/temporary_buffers.hpp"

#include "utils/exceptions/exceptions.hpp"

namespace orvex::session_protocol {

namespace {
constexpr std::size_t kKeptSlots = 4;
}

uint16_t TemporaryBuffers::swapIn(std::vector<uint8_t>& bytes) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].empty()) {
      slots_[i].swap(bytes);
      bytes.clear();
      return static_cast<uint16_t>(firstId_ + i);
    }
  }
  const std::size_t id = firstId_ + slots_.size();
  if (!slots_.empty() && id >= 65536) OX_THROW(OXIOInternalException("Temporary buffer id is too large."));
  slots_.push_back(std::move(bytes));
  bytes = std::vector<uint8_t>();
  return static_cast<uint16_t>(id);
}

void TemporaryBuffers::release(uint16_t id) {
  slots_[id - firstId_].clear();
  while (slots_.size() > kKeptSlots && slots_.back().empty()) slots_.pop_back();
}

const uint8_t* TemporaryBuffers::data(uint16_t id) const noexcept { return slots_[id - firstId_].data(); }

}  // namespace orvex::session_protocol
