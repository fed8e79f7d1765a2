#pragma once
// Sleeping, wall-clock seconds, device time-stamp differences and the two
// text forms of a date and time used in file names and log texts.

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <string>

namespace orvex {

// Sleeps once for the given milliseconds; a sleep cut short by a signal is not
// resumed. Zero or a negative value returns at once.
void sleepMs(int64_t milliseconds);

// Whole seconds since 1970-01-01 by the wall clock.
int64_t unixTimeSeconds();

// later - earlier of two device time stamps, wrapping in 64 bits.
int64_t elapsed(uint64_t earlier, uint64_t later) noexcept;

// "%Y%m%d_%H%M%S" when forFileName is set, "%Y/%m/%d %H:%M:%S" otherwise;
// no time-zone conversion, no fractions of a second.
std::string formatTimestamp(const boost::posix_time::ptime& time, bool forFileName);

}  // namespace orvex
