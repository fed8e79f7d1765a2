#include "modules/impedance/impedance_vocabulary.hpp"

#include "utils/exceptions/exceptions.hpp"

namespace orvex::impedance {

std::string impedanceCalibrationModeToString(ImpedanceCalibrationMode mode) {
  switch (mode) {
    case 0:
      return "NONE";
    case 1:
      return "S";
    case 2:
      return "O";
    case 3:
      return "SO";
    case 4:
      return "L";
    case 5:
      return "SL";
    case 6:
      return "OL";
    case 7:
      return "SOL";
    case 8:
      return "LLL";
    case 16:
      return "INTERNAL";
    default:
      OX_THROW(OXException("Unknown compensation mode."));
  }
}

namespace {

std::string inputNumberToString(uint64_t number, const char* signalInputText) {
  switch (number) {
    case inputSignal1:
      return signalInputText;
    case inputAux1:
      return "AUXIN1";
    case inputAux2:
      return "AUXIN2";
    default:
      OX_THROW(OXException("Invalid number for impedance input."));
  }
}

}  // namespace

std::string impedanceCurrentInputNumberToString(uint64_t number) {
  return inputNumberToString(number, "CURRENTINPUT1");
}

std::string impedanceVoltageInputNumberToString(uint64_t number) {
  return inputNumberToString(number, "VOLTAGEINPUT1");
}

std::string impedanceStep2String(ImpedanceCalibrationMode mode, ImpedanceStep step) {
  const bool threeLoads = mode == calibModeLoadLoadLoad;
  switch (step) {
    case stepShort:
      return threeLoads ? "LOAD0" : "SHORT";
    case stepOpen:
      return threeLoads ? "LOAD1" : "OPEN";
    case stepLoad:
      return threeLoads ? "LOAD2" : "LOAD";
    case stepLoad1:
      return "LOAD1";
    case stepLoad2:
      return "LOAD2";
    case stepCommonMode:
      return "COMMONMODE";
    case stepShort2Pt:
      return "SHORT2PT";
    case stepLoad2Pt:
      return "LOAD2PT";
    default:
      OX_THROW(OXException("Unhandled zIndex when making POINTS XY identifier."));
  }
}

}  // namespace orvex::impedance
