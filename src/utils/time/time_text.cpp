#include "utils/time/time_text.hpp"

#include <boost/date_time/posix_time/posix_time_io.hpp>

#include <chrono>
#include <ctime>
#include <iostream>
#include <sstream>

namespace orvex {

void sleepMs(int64_t milliseconds) {
  if (milliseconds <= 0) {
    return;
  }
  timespec request{};
  request.tv_sec = static_cast<time_t>(milliseconds / 1000);
  request.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
  ::nanosleep(&request, nullptr);
}

int64_t unixTimeSeconds() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return micros.count() / 1000000;
}

int64_t elapsed(uint64_t earlier, uint64_t later) noexcept { return static_cast<int64_t>(later - earlier); }

std::string formatTimestamp(const boost::posix_time::ptime& time, bool forFileName) {
  // The stream owns the facet through its locale.
  auto* facet = new boost::posix_time::time_facet(forFileName ? "%Y%m%d_%H%M%S" : "%Y/%m/%d %H:%M:%S");
  std::ostringstream out;
  out.imbue(std::locale(std::cout.getloc(), facet));
  out << time;
  return out.str();
}

}  // namespace orvex
