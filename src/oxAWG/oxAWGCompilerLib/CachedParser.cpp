#include "oxAWG/oxAWGCompilerLib/CachedParser.hpp"

#include "logging/logging.hpp"
#include "oxAWG/oxAWGCompilerLib/CsvException.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfReader.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"
#include "oxAWG/oxAWGCompilerLib/FileDigest.hpp"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace orvex::awg {

const char* const cacheFormatVersion = "3";

namespace fs = boost::filesystem;

namespace {

const char* const signature = "serialization::archive";
constexpr unsigned archiveVersion = 19;

// A damaged index; the folder is wiped when one is met.
struct ArchiveError {};

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string joinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

class ArchiveReader {
 public:
  explicit ArchiveReader(std::istream& in) : in_(in) {}

  template <class T>
  T number() {
    T value{};
    in_ >> value;
    if (!in_) throw ArchiveError{};
    return value;
  }

  std::string text() {
    const auto length = number<uint64_t>();
    in_.get();  // the one separator between length and bytes
    std::string bytes;
    // Read in bounded steps so that a corrupt length cannot ask for memory
    // the file does not back.
    char buffer[4096];
    uint64_t left = length;
    while (left > 0) {
      const auto step = static_cast<std::streamsize>(std::min<uint64_t>(left, sizeof(buffer)));
      in_.read(buffer, step);
      if (in_.gcount() != step) throw ArchiveError{};
      bytes.append(buffer, static_cast<std::size_t>(step));
      left -= static_cast<uint64_t>(step);
    }
    return bytes;
  }

  CachedParser::Key key(unsigned version) {
    const auto count = number<uint64_t>();
    if (version > 3) number<unsigned>();
    CachedParser::Key words;
    for (uint64_t i = 0; i < count; ++i) words.push_back(number<uint32_t>());
    return words;
  }

 private:
  std::istream& in_;
};

void writeKey(std::ostream& out, const CachedParser::Key& key) {
  out << ' ' << key.size() << " 0";
  for (const uint32_t word : key) out << ' ' << word;
}

void writeText(std::ostream& out, const std::string& text) { out << ' ' << text.size() << ' ' << text; }

}  // namespace

CachedParser::CachedParser(uint64_t maxSize, std::string directory)
    : enabled_(maxSize != 0), maxSize_(maxSize), directory_(std::move(directory)) {
  if (!enabled_) return;
  boost::system::error_code error;
  fs::create_directory(directory_, error);
  if (error && error != boost::system::errc::file_exists) {
    OX_LOG(logging::Severity::warning) << "Couldn't create waveform cache directory: " << error.message()
                                       << " (" << error.category().name() << ":" << error.value() << ")";
    enabled_ = false;
    return;
  }
  indexFile_ = joinPath(directory_, "index");
  loadIndex();
}

std::string CachedParser::recordPath(const Key& key) const {
  return joinPath(directory_, "csv" + digestText(key) + ".wave");
}

void CachedParser::loadIndex() {
  if (!enabled_) return;
  std::ifstream in(indexFile_, std::ios::binary);
  if (!in) return;
  try {
    ArchiveReader archive(in);
    if (archive.text() != signature) throw ArchiveError{};
    const auto version = archive.number<unsigned>();
    if (version > archiveVersion) throw ArchiveError{};
    archive.number<unsigned>();
    archive.number<unsigned>();
    const auto count = archive.number<uint64_t>();
    if (version > 3) archive.number<unsigned>();
    for (uint64_t i = 0; i < count; ++i) {
      if (i == 0) {
        archive.number<unsigned>();
        archive.number<unsigned>();
      }
      Key key = archive.key(version);
      if (i == 0) {
        archive.number<unsigned>();
        archive.number<unsigned>();
      }
      CacheEntry entry;
      entry.fileName = archive.text();
      entry.cacheFile = archive.text();
      entry.size = archive.number<uint64_t>();
      entry.lastUsed = archive.number<int64_t>();
      entry.key = archive.key(version);
      entries_.emplace(std::move(key), std::move(entry));
    }
    for (const auto& item : entries_) totalSize_ += item.second.size;
  } catch (const ArchiveError&) {
    clear();
    return;
  } catch (const std::bad_alloc&) {
    clear();
    return;
  }
  if (totalSize_ > maxSize_) evict();
}

void CachedParser::saveIndex() {
  if (!enabled_ || entries_.empty()) return;
  std::ofstream out(indexFile_, std::ios::binary | std::ios::trunc);
  if (!out) return;
  try {
    std::ostringstream text;
    text << std::char_traits<char>::length(signature) << ' ' << signature << ' ' << archiveVersion << " 0 0 "
         << entries_.size() << " 0";
    bool first = true;
    for (const auto& [key, entry] : entries_) {
      if (first) text << " 0 0";
      writeKey(text, key);
      if (first) text << " 0 0";
      first = false;
      writeText(text, entry.fileName);
      writeText(text, entry.cacheFile);
      text << ' ' << entry.size << ' ' << entry.lastUsed;
      writeKey(text, entry.key);
    }
    text << '\n';
    out << text.str();
  } catch (const std::bad_alloc&) {
    enabled_ = false;
    return;
  }
  out.flush();
  if (!out) OX_THROW(OXException("output stream error"));
}

bool CachedParser::evict() {
  std::vector<CacheEntry> byAge;
  for (const auto& item : entries_) byAge.push_back(item.second);
  std::sort(byAge.begin(), byAge.end(),
            [](const CacheEntry& a, const CacheEntry& b) { return a.lastUsed < b.lastUsed; });
  bool fits = false;
  for (const CacheEntry& entry : byAge) {
    if (totalSize_ <= maxSize_ || entry.inUse) {
      fits = true;
      break;
    }
    fs::remove(recordPath(entry.key));
    totalSize_ -= entry.size;
    entries_.erase(entry.key);
  }
  saveIndex();
  return fits;
}

void CachedParser::clear() {
  entries_.clear();
  totalSize_ = 0;
  boost::system::error_code error;
  fs::remove_all(directory_, error);
  if (error) return;
  fs::create_directory(directory_, error);
}

bool CachedParser::isOutdated(const std::string& path) const {
  try {
    ElfReader reader(path);
    const ElfSection& format = reader.getSection(".format");
    if (std::string(format.data.begin(), format.data.end()) != cacheFormatVersion) return true;
    const ElfSection& fileName = reader.getSection(".file_name");
    const std::string source(fileName.data.begin(), fileName.data.end());
    if (fs::last_write_time(source) > fs::last_write_time(path)) return true;
    // A record without a channel count cannot be used.
    return reader.getSection(".channels").size < 4;
  } catch (const std::exception&) {
    return true;
  }
}

CachedParser::Key CachedParser::hash(const Waveform::File& file) const {
  if (!enabled_) return {};
  return fileDigest(file.path);
}

CachedParser::CachedWaveform CachedParser::lookup(const Key& key) {
  CachedWaveform answer;
  if (!enabled_ || entries_.empty()) return answer;
  const auto found = entries_.find(key);
  if (found == entries_.end()) return answer;
  const std::string path = recordPath(key);
  if (!ElfReader::isElfFile(path) || isOutdated(path)) {
    fs::remove(path);
    entries_.erase(found);
    return answer;
  }
  found->second.lastUsed = now();
  found->second.inUse = true;
  try {
    ElfReader reader(path);
    const ElfSection& channels = reader.getSection(".channels");
    if (channels.data.size() < sizeof(uint32_t)) return CachedWaveform{};  // replaced since the check
    uint32_t count = 0;
    std::memcpy(&count, channels.data.data(), sizeof(count));
    answer.channels = static_cast<uint16_t>(count & 0xFFFFu);
    const ElfSection& markerBits = reader.getSection(".marker_bits");
    answer.markerBits = markerBits.data;
    // The two large sections go straight into the answer's arrays.
    const std::size_t data = reader.indexOf(".data");
    answer.samples.resize(reader.fileBytes(data) / sizeof(double));
    reader.readSectionInto(data, answer.samples.data(), answer.samples.size() * sizeof(double));
    const std::size_t marker = reader.indexOf(".marker");
    answer.markers.resize(reader.fileBytes(marker));
    reader.readSectionInto(marker, answer.markers.data(), answer.markers.size());
  } catch (const std::bad_alloc&) {
    clear();
    return CachedWaveform{};
  }
  return answer;
}

void CachedParser::store(const std::string& fileName, const Key& key, uint32_t channels,
                         const std::vector<uint8_t>& markerBits, uint32_t playConfig,
                         const std::vector<double>& samples, const std::vector<uint8_t>& markers) {
  if (!enabled_) return;
  const uint64_t units = samples.size() * sizeof(double) / 4;
  totalSize_ += units;
  if (totalSize_ > maxSize_ && !evict()) {
    totalSize_ -= units;
    return;
  }
  const std::string path = recordPath(key);
  ElfWriter writer(3);
  auto section = [&writer](const void* data, std::size_t size, const char* name) {
    writer.writeSection(static_cast<const uint8_t*>(data), static_cast<uint32_t>(size), name);
  };
  section(cacheFormatVersion, std::strlen(cacheFormatVersion), ".format");
  section(fileName.data(), fileName.size(), ".file_name");
  section(&channels, sizeof(channels), ".channels");
  section(markerBits.data(), markerBits.size(), ".marker_bits");
  section(samples.data(), samples.size() * sizeof(double), ".data");
  section(markers.data(), markers.size(), ".marker");
  const std::string config = std::to_string(playConfig);
  section(config.data(), config.size(), ".config");
  writer.save(path);
  entries_[key] = CacheEntry{fileName, path, units, now(), key, true};
  saveIndex();
}

}  // namespace orvex::awg
