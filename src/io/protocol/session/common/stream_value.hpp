#pragma once
// One streamed record held for delivery into poll events, and the receiving
// end of a stream of records. The event writer counts in deliveredBytes how
// much of the record's payload it has copied, so that a vector larger than
// one event is continued by the next one.

#include "orvex/session/session_protocol.capnp.h"

#include <capnp/common.h>
#include <kj/array.h>

#include <cstdint>
#include <string>

namespace orvex {

// Receives streamed records; a reader is valid only during the call.
template <class Record>
class Sink {
 public:
  virtual void push(Record record) = 0;
  virtual ~Sink() = default;
};

class AnnotatedValueSink : public Sink<orvex_capnp::AnnotatedValue::Reader> {
 public:
  // The records of one streaming call, in order: by default one push each.
  virtual void pushAll(capnp::List<orvex_capnp::AnnotatedValue>::Reader records) {
    for (auto record : records) push(record);
  }
};

class StreamValue {
 public:
  virtual const orvex_capnp::AnnotatedValue::Reader& reader() const = 0;
  virtual ~StreamValue() = default;

  uint64_t deliveredBytes() const noexcept { return deliveredBytes_; }
  void addDeliveredBytes(uint64_t count) noexcept { deliveredBytes_ += count; }
  // Whether the whole payload has been delivered; a record without value
  // is complete at once. An unknown value kind throws OXException.
  bool payloadFits() const;

 private:
  uint64_t deliveredBytes_ = 0;
};

// The value of a number record (int64, double or complex) read as it
// arrived: its kind and its bits (the real and imaginary parts of a complex
// one), as an event's timed record holds them behind the time stamp.
struct DecodedNumber {
  orvex_capnp::Value::Which kind;
  uint64_t bits[2];
};

// An integer or double as a path queue keeps it while nobody asks for its
// record: its time stamp, its value's bits and the bytes queued for its
// path before it, whose three low bits (always zero: the queue counts whole
// words) hold its kind.
struct QueuedNumber {
  uint64_t timestamp;
  uint64_t bits;
  uint64_t cumulativeAndKind;

  orvex_capnp::Value::Which kind() const noexcept {
    return static_cast<orvex_capnp::Value::Which>(cumulativeAndKind & 7);
  }
  uint64_t cumulativeSize() const noexcept { return cumulativeAndKind & ~uint64_t{7}; }
};

// The payload bytes of a value: 8 for an integer or a double, 16 for a
// complex value, the text length of a string, the byte length of vector
// data. Throws OXException "Value::Reader contains an unknown union
// alternative" for any other kind.
uint64_t payloadSize(const orvex_capnp::Value::Reader& value);

// Why the event writer would refuse the record (an unknown value kind, a
// path of 256 bytes or more, an unknown vector element type); empty when
// it would take it.
std::string refusalReason(const orvex_capnp::AnnotatedValue::Reader& record);
// The same with the length of the record's path already read.
std::string refusalReason(const orvex_capnp::AnnotatedValue::Reader& record, std::size_t pathBytes);

// The record's time stamp and path; 0 and "" when it carries no metadata.
uint64_t recordTimestamp(const orvex_capnp::AnnotatedValue::Reader& record);
kj::StringPtr recordPath(const orvex_capnp::AnnotatedValue::Reader& record);

// Borrows a record that still lives in its message.
class StreamValueView : public StreamValue {
 public:
  explicit StreamValueView(orvex_capnp::AnnotatedValue::Reader source) : reader_(source) {}
  const orvex_capnp::AnnotatedValue::Reader& reader() const override { return reader_; }

 private:
  orvex_capnp::AnnotatedValue::Reader reader_;
};

}  // namespace orvex
