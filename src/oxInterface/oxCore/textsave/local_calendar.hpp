#pragma once
// The local calendar date and time that the text save files print in their
// headers.

#include <cstdint>

namespace orvex::textsave {

struct LocalCalendar {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

// `unixSeconds` whole seconds since 1970-01-01 00:00:00 UTC in the local time
// zone. Throws std::runtime_error "could not convert calendar time to local
// time" when the system cannot convert it.
LocalCalendar localCalendar(uint64_t unixSeconds);
// The current local time, to the second.
LocalCalendar localCalendarNow();

// "Jan" ... "Dec" for 1 to 12.
const char* monthAbbreviation(int month);

}  // namespace orvex::textsave
