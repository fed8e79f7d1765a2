/*
 * Turns Unix seconds into local calendar fields, and month numbers into short English names.
 */
#include "oxInterface/oxCore/textsave/local_calendar.hpp"

#include <ctime>
#include <limits>
#include <stdexcept>

namespace orvex::textsave {

LocalCalendar localCalendar(uint64_t unixSeconds) {
  const char* failure = "could not convert calendar time to local time";
  // Checked before the cast, which would otherwise change a count beyond the range of time_t.
  if (unixSeconds > static_cast<uint64_t>(std::numeric_limits<std::time_t>::max()))
    throw std::runtime_error(failure);
  const auto time = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) throw std::runtime_error(failure);
  LocalCalendar result;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hours = local.tm_hour;
  result.minutes = local.tm_min;
  result.seconds = local.tm_sec;
  return result;
}

LocalCalendar localCalendarNow() {
  const std::time_t now = std::time(nullptr);
  // std::time gives -1 on failure, which becomes the epoch here.
  return localCalendar(now < 0 ? 0 : static_cast<uint64_t>(now));
}

const char* monthAbbreviation(int month) {
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? names[month - 1] : "";
}

}  // namespace orvex::textsave
