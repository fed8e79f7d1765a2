// Sequencer images read back from disk: a file a user hands to the upload
// path may be any bytes. Opening refuses with ElfException; every section
// the reader lists must then be readable within the file, by index and by
// name.

#include "oxAWG/oxAWGCompilerLib/ElfReader.hpp"

#include "fuzz_support.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvex::awg::ElfReader;
  const std::string scratch = orvex::fuzz::writeScratchFile("elf", ".elf", data, size);
  (void)ElfReader::isElfFile(scratch);
  try {
    ElfReader reader(scratch);
    for (std::size_t i = 0; i < reader.sectionCount(); ++i) {
      const auto& section = reader.section(i);
      OX_FUZZ_CHECK(section.loaded);
      // Bytes are only ever read from inside the file.
      OX_FUZZ_CHECK(section.data.size() <= size);
      (void)reader.getSection(section.name);
    }
    if (reader.textSection() >= 0) {
      OX_FUZZ_CHECK(static_cast<std::size_t>(reader.textSection()) < reader.sectionCount());
    }
    for (const std::size_t index : reader.waveSections()) OX_FUZZ_CHECK(index < reader.sectionCount());
  } catch (const orvex::awg::ElfException&) {
  }
  return 0;
}
