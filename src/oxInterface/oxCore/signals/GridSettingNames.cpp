#include "oxInterface/oxCore/signals/GridSettingNames.hpp"

namespace orvex {

std::string gridModeName(int32_t mode) {
  switch (mode) {
    case 0:
      return "off";
    case 2:
      return "linear";
    case 3:
      return "lanczos";
    case 4:
      return "exact";
    default:
      return "nearest";
  }
}

std::string gridOperationName(int32_t operation) {
  switch (operation) {
    case 1:
      return "average";
    case 2:
      return "stdev";
    default:
      return "replace";
  }
}

std::string gridDirectionName(int32_t direction) {
  switch (direction) {
    case 1:
      return "reverse";
    case 2:
      return "bidirectional";
    default:
      return "forward";
  }
}

}  // namespace orvex
