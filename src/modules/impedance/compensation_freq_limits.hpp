#pragma once
// The current-range frequency limits that the open step of a compensation
// needs: a scope guard that saves the device's two tables (4-terminal and
// 2-terminal, eight entries each), writes the open-step limits and writes
// the saved tables back when it ends.

#include "modules/impedance/impedance_calibration.hpp"
#include "utils/text/path_placeholders.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace orvex {
class ClientSession;
}

namespace orvex::impedance {

constexpr std::size_t kFreqLimitEntries = 8;

class SetOpenFreqLimits {
 public:
  // Throws what the session throws on a write; what it wrote by then is
  // written back first. Tables that cannot be read are replaced by the
  // default limits, which the destructor then restores.
  SetOpenFreqLimits(const std::string& device, ClientSession& session);
  // Writes the saved tables back; a failure is logged, never thrown.
  ~SetOpenFreqLimits();
  SetOpenFreqLimits(const SetOpenFreqLimits&) = delete;
  SetOpenFreqLimits& operator=(const SetOpenFreqLimits&) = delete;

  // (current range in A, frequency limit in Hz) per entry, as saved.
  const std::vector<DoublePair>& saved4T() const noexcept { return saved_.freqLimit4T; }
  const std::vector<DoublePair>& saved2T() const noexcept { return saved_.freqLimit2T; }

 private:
  struct Written {
    std::string path;  // expanded
    double savedValue;
  };

  void saveDeviceFreqLimits();
  void writeOpenFreqLimits();
  // Both saved tables, entry by entry.
  void restoreFreqLimits();
  // Only the nodes the constructor wrote, in the order it wrote them.
  void restoreWritten() noexcept;
  double read(const char* pathTemplate, std::size_t entry);
  // Returns the expanded path.
  std::string write(const char* pathTemplate, std::size_t entry, double value);
  // A write of the constructor, remembered with the value it replaced.
  void writeOpen(const char* pathTemplate, std::size_t entry, double value, double savedValue);

  ClientSession& session_;
  PathPlaceholders placeholders_;
  CalibHeader saved_;
  std::vector<Written> written_;
};

}  // namespace orvex::impedance
