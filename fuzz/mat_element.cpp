// MAT elements read back: a file of elements as a hand-edited or truncated
// save file may hold them. Any input may fail with an OXException; every
// other way out is a fault, and every element read moves the reader on.

#include "fuzz_support.hpp"
#include "oxInterface/oxCore/mat/mat_reader.hpp"
#include "oxInterface/oxCore/mat/mat_tree.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    while (in.good() && in.peek() != std::istringstream::traits_type::eof()) {
      const std::streamoff before = in.tellg();
      const orvex::mat::MATElement element = orvex::mat::readElement(in);
      OX_FUZZ_CHECK(!in.good() || in.tellg() > before);
      // Whatever was read can be measured.
      if (element) (void)orvex::mat::elementSize(*element);
    }
  } catch (const orvex::OXException&) {
  }
  return 0;
}
