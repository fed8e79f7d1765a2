// The keyword arguments of a sequencer compile, a JSON text from the client,
// read for one of a few device types (the first byte picks it, '0' to '5').
// A refusal is an OXException with 0x801F; what is accepted is a whole
// configuration for one compiler device type.

#include "oxInterface/oxCore/seqc/compile_seqc.hpp"

#include "fuzz_support.hpp"

#include <cmath>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const char* const types[] = {"VRXQA", "PXAWG8", "TRQQC", "TRQSG4", "vrxli", "NOSUCH"};
  orvex::fuzz::FuzzInput input(data, size);
  const std::string type = types[input.u8() % 6];
  const std::string arguments = input.rest();
  orvex::SeqcCompileJob job;
  try {
    job = orvex::prepareSeqcCompile(type, "ME", 1, arguments);
  } catch (const orvex::OXException& e) {
    OX_FUZZ_CHECK(e.getErrorCode() == 0x801F);
    return 0;
  }
  const uint32_t device = job.config.deviceType;
  OX_FUZZ_CHECK(device == 1 || device == 2 || device == 4 || device == 8 || device == 16 || device == 32);
  OX_FUZZ_CHECK(job.config.fifoPlayMode == (device == 2));
  OX_FUZZ_CHECK(device == 2 || std::isnan(job.config.sampleRate));
  OX_FUZZ_CHECK(job.maxElfSize != 0);
  OX_FUZZ_CHECK(!job.waveforms.empty());
  OX_FUZZ_CHECK(job.config.awgIndex == 1);
  return 0;
}
