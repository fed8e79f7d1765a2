// Fuzz entry point of the MAT element reader. The test build compiles it into
// the MAT test program, whose tests replay the committed corpus through it; a
// libFuzzer build compiles this file alone against the library:
//
//   clang++ -fsanitize=fuzzer,address,undefined read_element_fuzz.cpp ...
//
// Any input may fail with an OXException; every other way out is a fault.

#include "oxInterface/oxCore/mat/mat_reader.hpp"
#include "oxInterface/oxCore/mat/mat_tree.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    while (in.good() && in.peek() != std::istringstream::traits_type::eof()) {
      const orvex::mat::MATElement element = orvex::mat::readElement(in);
      // Whatever was read can be measured.
      if (element) (void)orvex::mat::elementSize(*element);
    }
  } catch (const orvex::OXException&) {
  }
  return 0;
}
