/*
 * Keeps each header, payload or raw block as an entry of its own and passes them all to one
 * gathered write. count_, not entries_.size(), tells how many entries are in use, so clear()
 * leaves the vectors for nextEntry() to fill again.
 */
#include "io/session/gather_buffer_session_raw.hpp"

#include "utils/exceptions/exceptions.hpp"

namespace orvex {

std::vector<uint8_t>& GatherBufferSessionRaw::nextEntry() {
  if (count_ >= kMaxEntries) {
    OX_THROW(OXIOException("Transfer buffer is full. Check capacity before transferring data."));
  }
  if (count_ == entries_.size()) entries_.emplace_back();
  auto& entry = entries_[count_];
  entry.clear();
  return entry;
}

void GatherBufferSessionRaw::appendMessage(const session_protocol::FrameHeader& header,
                                           std::vector<uint8_t>& payload) {
  // Room for header and payload is checked together, so no header is queued without its payload:
  // with 63 entries a bare header still fits, a header with payload throws.
  if (count_ + (payload.empty() ? 1 : 2) > kMaxEntries) {
    OX_THROW(OXIOException("Transfer buffer is full. Check capacity before transferring data."));
  }
  auto& head = nextEntry();
  header.appendTo(head);
  bytes_ += head.size();
  ++count_;
  if (!payload.empty()) {
    auto& body = nextEntry();
    body.swap(payload);
    bytes_ += body.size();
    ++count_;
  }
  payload.clear();
}

void GatherBufferSessionRaw::appendRaw(const uint8_t* data, std::size_t size) {
  auto& entry = nextEntry();
  entry.assign(data, data + size);
  bytes_ += size;
  ++count_;
}

void GatherBufferSessionRaw::startWrite() {
  issued_ = true;
  blocks_.clear();
  // The blocks only point into the entries, which must therefore stay untouched until the write
  // has completed.
  for (std::size_t i = 0; i < count_; ++i) blocks_.emplace_back(entries_[i].data(), entries_[i].size());
  transfer_.startWrite(blocks_);
}

void GatherBufferSessionRaw::clear() noexcept {
  count_ = 0;
  bytes_ = 0;
  blocks_.clear();
  issued_ = false;
}

}  // namespace orvex
