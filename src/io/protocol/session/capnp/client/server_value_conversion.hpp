#pragma once
// Kernel replies into the library's values, and received values into poll
// events. Stateless; each conversion reads a message its caller keeps alive
// for the call and writes only its result or the caller's event. Every
// failure is thrown.

#include "io/protocol/session/common/client_connection.hpp"
#include "io/protocol/session/common/stream_value.hpp"
#include "orvex/session/session_protocol.capnp.h"
#include "oxAPI.h"
#include "utils/exceptions/exceptions.hpp"

#include <capnp/any.h>
#include <capnp/capability.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvex::capnp_client {

// Records of one alternative that fit in one event's value area.
constexpr std::size_t kMaxTimedScalars = OX_EVENT_DATA_SIZE / 16;
constexpr std::size_t kMaxTimedComplex = OX_EVENT_DATA_SIZE / 24;
// Strings of this length or longer are refused (their record of time stamp,
// u32 length, bytes and NUL is kept clear of the area's end).
constexpr uint64_t kStringLengthLimit = OX_EVENT_DATA_SIZE - 16;

[[noreturn]] void throwEmptyResponse();
[[noreturn]] void rethrowServerError(orvex_capnp::Error::Reader error);
[[noreturn]] void throwUnexpectedType(std::string_view path, const char* requested, const char* received);
[[noreturn]] void throwPathTooLong(std::string_view path);
[[noreturn]] void throwMessageTooLong(uint64_t length);
[[noreturn]] void throwInvalidElementType(unsigned type);
[[noreturn]] void throwUnknownAlternative(const char* unionName);

[[noreturn]] void throwRecordsWithoutContent(unsigned count);

// The text up to its first NUL byte.
std::string_view textOf(capnp::Text::Reader text);

// The list, when its records carry something. Cap'n Proto lets one word
// declare up to 2^29 records that have neither data nor pointers, and a
// walk over them costs time per record, not per byte received. No record a
// kernel sends is empty (a union's tag alone takes data), so such a list is
// refused as a non-conformant response before anyone walks it: the work on
// a list stays proportional to its size in words.
template <class StructListReader>
StructListReader withContent(StructListReader list) {
  if (list.size() == 0) return list;
  const capnp::AnyStruct::Reader first = list[0];
  if (first.getDataSection().size() == 0 && first.getPointerSection().size() == 0) {
    throwRecordsWithoutContent(list.size());
  }
  return list;
}

// Calls the visitor with the reader of the alternative present; an unknown
// alternative throws OXException.
template <class Visitor>
decltype(auto) doVisit(orvex_capnp::Value::Reader value, Visitor&& visitor) {
  using Which = orvex_capnp::Value::Which;
  switch (value.which()) {
    case Which::INT64:
      return visitor(value.getInt64());
    case Which::DOUBLE:
      return visitor(value.getDouble());
    case Which::COMPLEX:
      return visitor(value.getComplex());
    case Which::STRING:
      return visitor(value.getString());
    case Which::VECTOR_DATA:
      return visitor(value.getVectorData());
  }
  throwUnknownAlternative("Value");
}

template <class Visitor>
decltype(auto) doVisit(orvex_capnp::Result::Reader result, Visitor&& visitor) {
  using Which = orvex_capnp::Result::Which;
  switch (result.which()) {
    case Which::OK:
      return visitor(result.getOk());
    case Which::ERROR:
      return visitor(result.getError());
  }
  throwUnknownAlternative("Result");
}

std::vector<std::string> readListNodes(orvex_capnp::Session::ListNodesResults::Reader results);
JsonString readListNodesJson(orvex_capnp::Session::ListNodesJsonResults::Reader results);
// Element 0 of the results; its error raises ApiServerException, a missing
// or empty list the empty-response error.
orvex_capnp::AnnotatedValue::Reader readFirstResult(orvex_capnp::Session::GetValuesResults::Reader results);

std::pair<uint64_t, int64_t> readInt64(orvex_capnp::AnnotatedValue::Reader value);
std::pair<uint64_t, double> readDouble(orvex_capnp::AnnotatedValue::Reader value);
std::complex<double> readComplex(orvex_capnp::AnnotatedValue::Reader value);
// Only a string is taken: its bytes without the NUL.
std::vector<uint8_t> readBytes(orvex_capnp::AnnotatedValue::Reader value);

std::pair<uint64_t, int64_t> int64FromReply(orvex_capnp::Session::GetValuesResults::Reader results);
std::pair<uint64_t, double> doubleFromReply(orvex_capnp::Session::GetValuesResults::Reader results);
std::complex<double> complexFromReply(orvex_capnp::Session::GetValuesResults::Reader results);
std::vector<uint8_t> bytesFromReply(orvex_capnp::Session::GetValuesResults::Reader results);

std::complex<double> complexFromCapnp(orvex_capnp::Complex::Reader value);

// Every outcome other than an error with its Error struct is success.
template <class Results>
void checkOutcome(Results results) {
  if (!results.hasResult()) throwEmptyResponse();
  const auto outcome = results.getResult();
  if (outcome.which() == orvex_capnp::Outcome::Which::ERROR && outcome.hasError()) {
    rethrowServerError(outcome.getError());
  }
}

uint32_t eventValueType(orvex_capnp::Value::Reader value);
// The path in upper case, NUL-terminated; 256 bytes or more throw.
void writeEventPath(std::string_view path, OXEvent& event);
// One record of the value at record position `index`, or the next block of a
// vector, and counts the bytes delivered into the view.
void writeEventValue(StreamValue& view, OXEvent& event, std::size_t index);
// The same with the record's value already read.
void writeEventValue(StreamValue& view, orvex_capnp::Value::Reader value, OXEvent& event, std::size_t index);
// The one value under its own path, count 1.
void fillEventFromValue(StreamValue& view, OXEvent& event);

namespace detail {
// How many records of the value's alternative fit in one event.
std::size_t recordLimit(const orvex_capnp::AnnotatedValue::Reader& record);
orvex_capnp::Value::Which alternativeOf(const orvex_capnp::AnnotatedValue::Reader& record);
// The same, and the event value type, for a number's kind.
std::size_t numberLimit(orvex_capnp::Value::Which kind);
uint32_t numberValueType(orvex_capnp::Value::Which kind);

// Whether the queued values hold numbers read as they arrived
// (decodedNumber(), with their time stamps in timestamp()).
template <class T, class = void>
struct HoldsDecodedNumbers : std::false_type {};
template <class T>
struct HoldsDecodedNumbers<T, std::void_t<decltype(std::declval<const T&>().decodedNumber())>>
    : std::true_type {};

// A number's timed record at record position `index`, as writeEventValue
// writes it from the record.
inline void writeDecodedNumber(orvex_capnp::Value::Which kind, const uint64_t* bits, uint64_t timestamp,
                               uint8_t* area, std::size_t index) {
  if (kind == orvex_capnp::Value::Which::COMPLEX) {
    uint8_t* at = area + 24 * index;
    std::memcpy(at, &timestamp, 8);
    std::memcpy(at + 8, bits, 16);
  } else {
    uint8_t* at = area + 16 * index;
    std::memcpy(at, &timestamp, 8);
    std::memcpy(at + 8, bits, 8);
  }
}
}  // namespace detail

// Fills the event with the values of [first, last), all queued for `path`,
// and then with the numbers of [numbers, numbersEnd) queued behind them,
// while they fit and share the first one's alternative; returns how many
// were used up. A vector larger than one block stays unused until its last
// block. The two runs together must not be empty.
template <class Iterator, class NumberIterator>
std::size_t fillEventFromQueue(std::string_view path, Iterator first, Iterator last, NumberIterator numbers,
                               NumberIterator numbersEnd, OXEvent& event) {
  using Queued = std::remove_cv_t<std::remove_reference_t<decltype(*first)>>;
  constexpr bool kDecoded = detail::HoldsDecodedNumbers<Queued>::value;
  const DecodedNumber* headNumber = nullptr;
  orvex_capnp::Value::Which alternative{};
  std::size_t limit = 0;
  if (first == last) {
    alternative = numbers->kind();
  } else {
    if constexpr (kDecoded) headNumber = first->decodedNumber();
    if (headNumber != nullptr) alternative = headNumber->kind;
  }
  if (first == last || headNumber != nullptr) {
    limit = detail::numberLimit(alternative);
    event.valueType = detail::numberValueType(alternative);
  } else {
    const auto& head = first->reader();
    limit = detail::recordLimit(head);
    alternative = detail::alternativeOf(head);
    event.valueType = eventValueType(head.getValue());
  }
  writeEventPath(path, event);
  std::size_t index = 0;
  std::size_t used = 0;
  // Numbers are written whole at once: only a string or vector can stay
  // unfinished. Each record's value is read once.
  const bool wholeAtOnce = alternative == orvex_capnp::Value::Which::INT64 ||
                           alternative == orvex_capnp::Value::Which::DOUBLE ||
                           alternative == orvex_capnp::Value::Which::COMPLEX;
  // An event holds one record type: a run ends where the alternative changes.
  while (first != last && index < limit) {
    if constexpr (kDecoded) {
      // A number read as it arrived is written from its bits; a number
      // record kept whole beside it goes into the same event.
      if (const DecodedNumber* number = first->decodedNumber()) {
        if (number->kind != alternative) break;
        event.value = event.data;
        detail::writeDecodedNumber(number->kind, number->bits, first->timestamp(), event.data, index);
        ++index;
        ++used;
        ++first;
        continue;
      }
    }
    StreamValue& stream = *first;
    const auto value = stream.reader().getValue();
    if (value.which() != alternative) break;
    writeEventValue(stream, value, event, index);
    ++index;
    if (!wholeAtOnce && !stream.payloadFits()) break;
    ++used;
    ++first;
  }
  // The numbers behind join an event the values before them did not end.
  if (first == last) {
    for (; numbers != numbersEnd && index < limit; ++numbers) {
      if (numbers->kind() != alternative) break;
      event.value = event.data;
      detail::writeDecodedNumber(alternative, &numbers->bits, numbers->timestamp, event.data, index);
      ++index;
      ++used;
    }
  }
  event.count = static_cast<uint32_t>(index);
  return used;
}

// The same for values only. The run must not be empty.
template <class Iterator>
std::size_t fillEventFromQueue(std::string_view path, Iterator first, Iterator last, OXEvent& event) {
  return fillEventFromQueue(path, first, last, static_cast<const QueuedNumber*>(nullptr),
                            static_cast<const QueuedNumber*>(nullptr), event);
}

}  // namespace orvex::capnp_client
