// The waveform text file parse of CachedParser: plain files of numbers (one
// channel per column or per line, decimal values or raw sample words) and
// the two time-series layouts announced by a "% Time (s)" header.

#include "oxAWG/oxAWGCompilerLib/CachedParser.hpp"

#include "oxAWG/oxAWGCompilerLib/CsvException.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"

#include <cstddef>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::awg {

namespace {

enum Kind : int32_t { Plain = 0, TimeTrace = 1, TimeTable = 2 };

const char* const whiteSpace = " \t\n\v\f\r";
const char* const plainSeparators = ",; \t";
const char* const fieldSeparators = ",;\t";

std::string formatMessageSZ(int32_t code, const std::string& text, std::size_t number) {
  return formatMessage(code, text, number);
}

std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(whiteSpace);
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(whiteSpace);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> split(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of(separators, start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > start) pieces.push_back(text.substr(start, stop - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces;
}

class Converter {
 public:
  explicit Converter(const std::string& path) : path_(path) {}

  double decimal(const std::string& text, std::size_t line) const {
    try {
      return std::stod(text);
    } catch (const std::invalid_argument&) {
      OX_THROW(CsvException(formatMessageSZ(36, path_, line)));
    } catch (const std::out_of_range&) {
      OX_THROW(CsvException(formatMessageSZ(37, path_, line)));
    }
  }

  // A raw sample word: 14-bit sample and 2 marker bits for the VRX device
  // types, 16-bit sample and 2 marker bits for the others.
  double rawWord(const std::string& text, std::size_t line, uint32_t deviceType, uint8_t& marker) const {
    long long word = 0;
    try {
      word = std::stoll(text, nullptr, 0);
    } catch (const std::invalid_argument&) {
      OX_THROW(CsvException(formatMessageSZ(36, path_, line)));
    } catch (const std::out_of_range&) {
      OX_THROW(CsvException(formatMessageSZ(37, path_, line)));
    }
    const bool vrx = deviceType == 1 || deviceType == 4;
    if (word < 0 || word > (vrx ? 0xFFFF : 0x3FFFF)) OX_THROW(CsvException(formatMessageSZ(37, path_, line)));
    const auto w = static_cast<uint32_t>(word);
    marker = static_cast<uint8_t>(w & 3u);
    const auto sample = static_cast<int16_t>(static_cast<uint16_t>(vrx ? (w & ~3u) : (w >> 2)));
    return sample / 32767.0;
  }

 private:
  const std::string& path_;
};

struct TimeField {
  std::string time;
  std::string value;
};

TimeField splitTimeField(const std::string& content) {
  const std::size_t separator = content.find_first_of(fieldSeparators);
  if (separator == std::string::npos) return {content, content};
  return {content.substr(0, separator), trim(content.substr(separator + 1))};
}

}  // namespace

void CachedParser::parseCsv(const std::shared_ptr<Waveform>& waveform, uint32_t deviceType) {
  if (!waveform || !waveform->file) {
    OX_THROW(CsvException(formatMessageS(227, waveform ? waveform->name : std::string())));
  }
  Waveform::File& file = *waveform->file;
  if (file.key.empty()) file.key = hash(file);

  CachedWaveform cached = lookup(file.key);
  // A record whose lists disagree is parsed afresh rather than trusted.
  if (!cached.samples.empty() && !cached.markerBits.empty() &&
      cached.markerBits.size() <= std::numeric_limits<uint16_t>::max() &&
      cached.markers.size() == cached.samples.size()) {
    waveform->signal =
        Signal(std::move(cached.samples), std::move(cached.markers), std::move(cached.markerBits));
    return;
  }

  const std::string& path = file.path;
  const Converter convert(path);

  // First pass: classify the lines, keep the data lines, count channels.
  // Its failures name the line of the file, from 1; those of the second pass
  // name the data line, counted among the data lines alone (comment and
  // blank lines left out): from 1 in the time series, from 0 in plain files.
  std::vector<std::string> lines;
  std::size_t channels = 0;
  bool plainCounted = false;
  std::size_t traces = 0;
  double previousTime = 0.0;
  {
    std::ifstream in(path);
    std::string raw;
    std::size_t physicalLine = 0;
    while (std::getline(in, raw)) {
      ++physicalLine;
      const std::string line = trim(raw);
      if (line.empty()) continue;
      if (line[0] == '%') {
        if (file.kind != TimeTrace && line.size() >= 10 && line.find("% Time (s)") != std::string::npos) {
          const std::size_t pieces = split(line, fieldSeparators).size();
          if (pieces < 3) {
            file.kind = TimeTrace;
          } else {
            file.kind = TimeTable;
            channels = pieces - 1;
          }
        }
        continue;
      }
      const std::string content = line.substr(0, line.find('%'));
      lines.push_back(content);
      if (file.kind == Plain) {
        if (!plainCounted) {
          channels = std::max<std::size_t>(1, split(content, plainSeparators).size());
          plainCounted = true;
        }
        if (file.rawIntegers != 0 && content.compare(0, 2, "0x") != 0 &&
            content.find_first_of(".e") != std::string::npos) {
          file.rawIntegers = 0;
        }
      } else if (file.kind == TimeTrace) {
        const double time = convert.decimal(splitTimeField(content).time, physicalLine);
        if (traces == 0 || (time < 0.0 && previousTime > 0.0)) ++traces;
        previousTime = time;
        channels = traces;
      }
    }
  }
  if (lines.size() >= channels) {
    file.channelsInColumns = 1;
  } else {
    file.channelsInColumns = 0;
    channels = lines.size();
  }
  // The channel count is 16 bits wide everywhere downstream.
  if (channels > std::numeric_limits<uint16_t>::max()) OX_THROW(CsvException(formatMessageS(35, path)));
  if (channels == 0) {
    // Nothing to read (or the file could not be opened): an empty waveform.
    waveform->signal = Signal();
    return;
  }
  waveform->signal.channels = static_cast<uint16_t>(channels);
  waveform->signal.channelMarkers.resize(channels, 0);
  waveform->signal.length = waveform->signal.samples.size() / channels;

  // Second pass: make the lists once at their final size, then convert.
  Signal& signal = waveform->signal;
  auto makeLists = [&signal, channels](std::size_t length) {
    signal = Signal(std::vector<double>(length * channels, 0.0), std::vector<uint8_t>(length * channels, 0),
                    std::vector<uint8_t>(channels, 0));
  };
  auto plainValue = [&](const std::string& piece, std::size_t line, std::size_t position,
                        std::size_t channel) {
    uint8_t marker = 0;
    signal.samples[position] = file.rawIntegers != 0 ? convert.rawWord(piece, line, deviceType, marker)
                                                     : convert.decimal(piece, line);
    signal.markers[position] = marker;
    signal.channelMarkers[channel] |= marker;
  };

  if (file.kind == TimeTable) {
    makeLists(lines.size());
    for (std::size_t r = 0; r < lines.size(); ++r) {
      const std::vector<std::string> pieces = split(lines[r], fieldSeparators);
      // Values beyond the channel count have no place in the lists.
      for (std::size_t k = 1; k < pieces.size() && k <= channels; ++k) {
        signal.samples[r * channels + k - 1] = convert.decimal(pieces[k], r + 1);
      }
    }
  } else if (file.kind == TimeTrace) {
    const std::size_t length = lines.size() / channels;
    makeLists(length);
    std::size_t trace = 0;
    std::size_t index = 0;
    double previous = 0.0;
    for (std::size_t r = 0; r < lines.size(); ++r) {
      const TimeField field = splitTimeField(lines[r]);
      const double value = convert.decimal(field.value, r + 1);
      const double time = convert.decimal(field.time, r + 1);
      if (r != 0 && time < 0.0 && previous > 0.0) {
        ++trace;
        index = 0;
      }
      previous = time;
      // Traces longer than the common length lose their surplus lines.
      if (trace < channels && index < length) signal.samples[trace + index * channels] = value;
      ++index;
    }
  } else if (file.channelsInColumns != 0) {
    makeLists(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::vector<std::string> pieces = split(lines[i], plainSeparators);
      if (pieces.size() != channels) OX_THROW(CsvException(formatMessageS(35, path)));
      for (std::size_t j = 0; j < channels; ++j) plainValue(pieces[j], i, i * channels + j, j);
    }
  } else {
    bool made = false;
    std::size_t length = 0;
    for (std::size_t c = 0; c < lines.size(); ++c) {
      const std::vector<std::string> pieces = split(lines[c], plainSeparators);
      if (!made && !pieces.empty()) {
        length = pieces.size();
        makeLists(length);
        made = true;
      }
      if (!made) continue;
      if (pieces.size() != length) OX_THROW(CsvException(formatMessageS(35, path)));
      for (std::size_t j = 0; j < length; ++j) plainValue(pieces[j], c, j * channels + c, c);
    }
    if (!made) makeLists(0);
  }

  // Raw sample words decode differently per device type while the key is
  // the file content alone, so only decimal results may be shared.
  const bool rawWords = file.kind == Plain && file.rawIntegers != 0;
  if (!rawWords && !signal.samples.empty()) {
    store(path, file.key, signal.channels, signal.channelMarkers, waveform->playConfig, signal.samples,
          signal.markers);
  }
}

}  // namespace orvex::awg
