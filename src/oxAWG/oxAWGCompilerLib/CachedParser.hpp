#pragma once
// Parses the waveform text files of the waveform folder and keeps the
// results in a cache folder keyed by the digest of the file content, so that
// an unchanged file is not parsed again. One per wavetable; a size limit of
// 0 switches the cache off.

#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace orvex::awg {

class CachedParser {
 public:
  CachedParser(uint64_t sizeLimit, std::string folder);

  // Fills the waveform's signal from its file record; throws CsvException
  // when the file cannot be parsed.
  void parseCsv(const std::shared_ptr<Waveform>& waveform, uint32_t deviceType);

  uint64_t sizeLimit() const { return sizeLimit_; }
  const std::string& folder() const { return folder_; }

 private:
  uint64_t sizeLimit_;
  std::string folder_;
};

}  // namespace orvex::awg
