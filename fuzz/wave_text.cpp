// Waveform text files of the waveform folder: any bytes in a ".csv" file
// must end in a signal whose lists agree or in a CsvException.

#include "oxAWG/oxAWGCompilerLib/CachedParser.hpp"
#include "oxAWG/oxAWGCompilerLib/CsvException.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"

#include "fuzz_support.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvex::awg;
  if (size == 0) return 0;
  // The first byte picks the device generation, whose raw sample words differ.
  const uint32_t deviceType = data[0] % 5;
  const std::string scratch = orvex::fuzz::writeScratchFile("wave", ".csv", data + 1, size - 1);
  static const DeviceConstants device = getDeviceConstants(ePXAWG);
  CachedParser parser(0, "");
  auto waveform = std::make_shared<Waveform>("w", Waveform::textFile, device);
  waveform->file = std::make_shared<Waveform::File>(scratch);
  try {
    parser.parseCsv(waveform, deviceType);
    const Signal& signal = waveform->signal;
    OX_FUZZ_CHECK(signal.markers.size() == signal.samples.size());
    OX_FUZZ_CHECK(signal.samples.size() == signal.length * signal.channels);
  } catch (const CsvException&) {
  }
  return 0;
}
