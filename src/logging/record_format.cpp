/*
 * Turns the attribute values of a log record into one line of text and decides by severity whether
 * a sink takes the record. formatRecord appends its pieces straight to the sink's stream, with
 * writeTime and writeSeverity filling in the time and level. passesThreshold is the filter step
 * and looks at the severity alone. An absent time, thread id, line number, severity or message
 * leaves its slot empty, but the brackets stay, so the fields keep their order.
 */
#include "logging/record_format.hpp"

#include "logging/attribute_names.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>

#include <cstdio>
#include <string_view>

namespace orvex::logging {

namespace {

// Padding target in bytes; it equals the longest name that setThreadName keeps.
constexpr std::size_t kThreadNameWidth = 15;

void writeNumber(boost::log::formatting_ostream& os, long value, int digits) {
  char buffer[24];
  // The digit count is a minimum: 7 with two digits gives 07, while a longer value is written
  // whole.
  const int n = std::snprintf(buffer, sizeof buffer, "%0*ld", digits, value);
  if (n > 0) os.write(buffer, n);
}

void writeTime(boost::log::formatting_ostream& os, const boost::posix_time::ptime& time,
               const std::string& format) {
  // Special values such as not_a_date_time have no calendar fields to print.
  if (time.is_special()) return;
  const auto date = time.date();
  const auto clock = time.time_of_day();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end is copied as it is, which also keeps the ++i below inside the
    // string.
    if (format[i] != '%' || i + 1 == format.size()) {
      os << format[i];
      continue;
    }
    switch (format[++i]) {
      case 'Y':
        writeNumber(os, date.year(), 4);
        break;
      case 'm':
        writeNumber(os, date.month(), 2);
        break;
      case 'd':
        writeNumber(os, date.day(), 2);
        break;
      case 'H':
        writeNumber(os, clock.hours(), 2);
        break;
      case 'M':
        writeNumber(os, clock.minutes(), 2);
        break;
      case 'S':
        writeNumber(os, clock.seconds(), 2);
        break;
      case 'f': {
        // Microseconds whatever the resolution Boost.DateTime was built with.
        long fraction = static_cast<long>(clock.fractional_seconds());
        // With nine fractional digits 123456789 is cut to 123456; with three, 123 grows to 123000.
        // With six neither loop runs.
        for (auto digits = clock.num_fractional_digits(); digits > 6; --digits) fraction /= 10;
        for (auto digits = clock.num_fractional_digits(); digits < 6; ++digits) fraction *= 10;
        writeNumber(os, fraction, 6);
        break;
      }
      // An unknown letter is written back together with its percent sign.
      default:
        os << '%' << format[i];
        break;
    }
  }
}

}  // namespace

bool passesThreshold(const boost::log::attribute_value_set& values, Severity threshold) {
  const auto severity = boost::log::extract<Severity>(attributeNames().severity, values);
  // A record whose severity is missing or of another type is refused.
  return severity && static_cast<int32_t>(*severity) >= static_cast<int32_t>(threshold);
}

void formatRecord(const boost::log::record_view& record, boost::log::formatting_ostream& os,
                  const std::string& timeFormat) {
  const auto& names = attributeNames();
  const auto& values = record.attribute_values();
  if (auto time = boost::log::extract<boost::posix_time::ptime>(names.timeStamp, values)) {
    writeTime(os, *time, timeFormat);
  }
  os << " [";
  if (auto id = boost::log::extract<boost::log::attributes::current_thread_id::value_type>(names.threadId,
                                                                                           values)) {
    os << *id;
  }
  os << '/';
  std::size_t nameLength = 0;
  if (auto name = boost::log::extract<std::string>(names.threadName, values)) {
    os << *name;
    nameLength = name->size();
  } else {
    static constexpr std::string_view unnamed = "unnamed_thread";
    os << unnamed;
    nameLength = unnamed.size();
  }
  // A name of four bytes gets 11 spaces and unnamed_thread gets one; a longer name is not cut.
  for (; nameLength < kThreadNameWidth; ++nameLength) os << ' ';
  os << "] [";
  if (auto line = boost::log::extract<uint32_t>(names.lineId, values)) os << *line;
  os << "] [";
  if (auto severity = boost::log::extract<Severity>(names.severity, values))
    writeSeverity(os.stream(), *severity);
  os << "] ";
  if (auto message = boost::log::extract<std::string>(names.message, values)) os << *message;
}

std::ostream& writeSeverity(std::ostream& os, Severity severity) {
  static const char* const kNames[] = {"trace", "debug", "info", "status", "warning", "error", "fatal"};
  const auto index = static_cast<int32_t>(severity);
  // A Severity can hold any int32_t, so this check guards the table access and has to change
  // together with kNames.
  if (index >= 0 && index <= 6) os << kNames[index];
  return os;
}

std::ostream& operator<<(std::ostream& os, Severity severity) { return writeSeverity(os, severity); }

}  // namespace orvex::logging
