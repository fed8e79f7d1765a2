#pragma once
// Parses the waveform text files of the waveform folder and keeps the
// results in a cache folder keyed by the digest of the file content, so that
// an unchanged file is not parsed again. One per wavetable; a size limit of
// 0 switches the cache off.
//
// The folder holds one ELF record per parsed file and an "index" that lists
// them (a text archive of the entry table). When a new record does not fit
// the limit, the least recently used records are deleted first; records
// that this object stored or found are never deleted by it.

#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

class CachedParser {
 public:
  using Key = std::vector<uint32_t>;

  struct CacheEntry {
    std::string fileName;
    std::string cacheFile;
    uint64_t size = 0;  // units of 4 bytes of sample data
    int64_t lastUsed = 0;
    Key key;
    bool inUse = false;
  };

  // A lookup's answer; empty samples mean a miss.
  struct CachedWaveform {
    uint16_t channels = 0;
    std::vector<uint8_t> markerBits;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
  };

  // `maxSize` in units of 4 bytes of sample data.
  CachedParser(uint64_t maxSize, std::string directory);

  // Fills the waveform's signal from its file record; throws CsvException
  // when the file cannot be parsed.
  void parseCsv(const std::shared_ptr<Waveform>& waveform, uint32_t deviceType);

  // The digest of the file's content; empty while the cache is off.
  Key hash(const Waveform::File& file) const;
  CachedWaveform lookup(const Key& key);
  void store(const std::string& fileName, const Key& key, uint32_t channels,
             const std::vector<uint8_t>& markerBits, uint32_t playConfig, const std::vector<double>& samples,
             const std::vector<uint8_t>& markers);

  bool enabled() const { return enabled_; }
  uint64_t sizeLimit() const { return maxSize_; }
  uint64_t totalSize() const { return totalSize_; }
  const std::string& folder() const { return directory_; }
  const std::map<Key, CacheEntry>& entries() const { return entries_; }

 private:
  void loadIndex();
  void saveIndex();
  bool evict();
  void clear();
  bool isOutdated(const std::string& recordPath) const;
  // Records are read and deleted only at the path their key names, never
  // at a path taken from the index, which the user may have changed.
  std::string recordPath(const Key& key) const;

  std::map<Key, CacheEntry> entries_;
  bool enabled_;
  uint64_t maxSize_;
  uint64_t totalSize_ = 0;
  std::string directory_;
  std::string indexFile_;
};

// The format mark of the records this library writes.
extern const char* const cacheFormatVersion;

}  // namespace orvex::awg
