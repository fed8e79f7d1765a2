#include "modules/common/chunk_name_generator.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>

namespace orvex {

std::string ChunkNameGenerator::name(uint64_t key) {
  if (key == cachedKey_) return cachedName_;
  const auto now = boost::posix_time::microsec_clock::local_time().time_of_day();
  char time[32];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d.%04d", static_cast<int>(now.hours()),
                static_cast<int>(now.minutes()), static_cast<int>(now.seconds()),
                static_cast<int>(now.fractional_seconds() * 1000000 / now.ticks_per_second() / 100));
  char text[48];
  std::snprintf(text, sizeof text, "%03u %s", counter_, time);
  cachedName_ = text;
  cachedKey_ = key;
  counter_ = counter_ == 999 ? 0 : counter_ + 1;
  return cachedName_;
}

}  // namespace orvex
