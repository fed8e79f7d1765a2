#pragma once
// How console and file sinks filter and format records:
//   <time> [<thread id>/<thread name padded to 15>] [<line number>] [<severity>] <message>

#include "logging/logging.hpp"

#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

#include <string>

namespace orvex::logging {

// True when the record has a "Severity" at least `threshold` (as signed numbers).
bool passesThreshold(const boost::log::attribute_value_set& values, Severity threshold);

// Writes one record in the log format. The time format knows %Y %m %d %H %M
// %S and %f (the six-digit fraction of the second); other text is copied.
void formatRecord(const boost::log::record_view& record, boost::log::formatting_ostream& os,
                  const std::string& timeFormat);

// Gives a sink the threshold filter (the getter is asked for every record,
// so a new level takes effect at the next record) and the record format.
template <class Sink>
void makeLogFormatter(Sink& sink, Severity (*threshold)(), std::string timeFormat) {
  sink.set_filter([threshold](const boost::log::attribute_value_set& values) {
    return passesThreshold(values, threshold());
  });
  sink.set_formatter([timeFormat = std::move(timeFormat)](const boost::log::record_view& record,
                                                          boost::log::formatting_ostream& os) {
    formatRecord(record, os, timeFormat);
  });
}

}  // namespace orvex::logging
