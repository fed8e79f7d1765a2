#include "oxAWG/oxAWGCompilerLib/CachedParser.hpp"

#include "oxAWG/oxAWGCompilerLib/CsvException.hpp"

#include <utility>

namespace orvex::awg {

CachedParser::CachedParser(uint64_t sizeLimit, std::string folder)
    : sizeLimit_(sizeLimit), folder_(std::move(folder)) {}

// Text files are registered by the folder scan but not read yet: asking for
// their samples fails as a parse failure of the file would.
void CachedParser::parseCsv(const std::shared_ptr<Waveform>& waveform, uint32_t /*deviceType*/) {
  const std::string path = waveform && waveform->file ? waveform->file->path : std::string();
  OX_THROW(CsvException("CSV file '" + path + "' cannot be read: waveform text files are not supported yet"));
}

}  // namespace orvex::awg
