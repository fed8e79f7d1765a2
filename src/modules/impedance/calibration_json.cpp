#include "modules/impedance/calibration_json.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/xml_escape.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>
#include <vector>

namespace orvex::impedance {

using logging::Severity;

namespace {

// ---------------------------------------------------------------- writing

// Length of the well-formed UTF-8 sequence at `at` (no overlong forms, no
// surrogates, nothing beyond U+10FFFF), 0 when there is none.
size_t utf8SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  const auto continuation = [&](size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) return 0;
    return continuation(1) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned second = byte(1);
    if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) return 0;
    return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

class JsonText {
 public:
  JsonText() {
    out_.imbue(std::locale::classic());
    out_.precision(8);
  }

  void openMember(const char* key, char bracket) {
    indent();
    out_ << '"' << key << "\":\n";
    openElement(bracket);
  }
  void openElement(char bracket) {
    indent();
    out_ << bracket << '\n';
    depth_ += 2;
  }
  void close(char bracket, bool more) {
    depth_ -= 2;
    indent();
    out_ << bracket << (more ? ",\n" : "\n");
  }

  // A value member: `write` puts the value into the stream.
  template <class Write>
  void member(const char* key, Write&& write, bool more = true) {
    indent();
    out_ << '"' << key << "\": ";
    write();
    out_ << (more ? ",\n" : "\n");
  }

  void number(double value) {
    if (std::isfinite(value)) {
      out_ << value;
    } else {
      out_ << "null";
    }
  }
  // JSON texts are UTF-8; a byte that starts no valid sequence (text typed
  // in another encoding) is written as the character of its Latin-1
  // reading, so that the file stays loadable.
  void text(const std::string& value) {
    out_ << '"';
    for (size_t i = 0; i < value.size();) {
      const auto c = static_cast<unsigned char>(value[i]);
      if (c >= 0x80) {
        const size_t length = utf8SequenceLength(value, i);
        if (length == 0) {
          escape(c);
          ++i;
        } else {
          out_.write(value.data() + i, static_cast<std::streamsize>(length));
          i += length;
        }
        continue;
      }
      switch (c) {
        case '"':
          out_ << "\\\"";
          break;
        case '\\':
          out_ << "\\\\";
          break;
        case '\b':
          out_ << "\\b";
          break;
        case '\f':
          out_ << "\\f";
          break;
        case '\n':
          out_ << "\\n";
          break;
        case '\r':
          out_ << "\\r";
          break;
        case '\t':
          out_ << "\\t";
          break;
        default:
          if (c < 0x20) {
            escape(c);
          } else {
            out_ << static_cast<char>(c);
          }
      }
      ++i;
    }
    out_ << '"';
  }
  void escape(unsigned char c) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
    out_ << escaped;
  }
  void pair(const DoublePair& p) {
    out_ << '[';
    number(p.first);
    out_ << ", ";
    number(p.second);
    out_ << ']';
  }
  template <class T>
  void scalars(const std::vector<T>& values) {
    out_ << '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_ << " ,";
      number(static_cast<double>(values[i]));
    }
    out_ << ']';
  }
  void pairs(const std::vector<DoublePair>& values) {
    out_ << '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_ << ", ";
      pair(values[i]);
    }
    out_ << ']';
  }
  void complexValues(const std::vector<Complex>& values) {
    out_ << '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_ << " ,";
      pair({values[i].real(), values[i].imag()});
    }
    out_ << ']';
  }

  std::ostream& stream() { return out_; }
  std::string str() const { return out_.str(); }

 private:
  void indent() {
    for (int i = 0; i < depth_; ++i) out_ << ' ';
  }

  std::ostringstream out_;
  int depth_ = 0;
};

void writeHeader(JsonText& json, const CalibData& d) {
  // The text forms first: one that fails must leave nothing half written.
  const std::string mode = impedanceCalibrationModeToString(d.mode);
  const std::string currentInput = impedanceCurrentInputNumberToString(d.currentInput);
  const std::string voltageInput = impedanceVoltageInputNumberToString(d.voltageInput);
  json.member("MODE", [&] { json.text(mode); });
  json.member("VERSION", [&] { json.stream() << d.version; });
  json.member("TIME", [&] { json.text(d.time); });
  json.member("DEVICE", [&] { json.text(d.device); });
  json.member("COMMENT", [&] { json.text(d.comment); });
  json.member("PREAMP", [&] { json.text(d.preamp); });
  json.member("LASTINTERNALCALIB", [&] { json.text(d.lastInternalCalib); });
  json.member("START", [&] { json.number(d.start); });
  json.member("STOP", [&] { json.number(d.stop); });
  json.member("POINTS", [&] { json.stream() << d.points; });
  json.member("COMPDELAY", [&] { json.scalars(d.compDelay); });
  json.member("FREQLIMIT4T", [&] { json.pairs(d.freqLimit4T); });
  json.member("FREQLIMIT2T", [&] { json.pairs(d.freqLimit2T); });
  json.member("CURRENTINPUT", [&] { json.text(currentInput); });
  json.member(
      "VOLTAGEINPUT", [&] { json.text(voltageInput); }, false);
}

void writeCondition(JsonText& json, const CalibTrace& t) {
  json.openMember("CONDITION", '{');
  json.member("FLAGS", [&] { json.stream() << t.flags; });
  json.member("VOLTAGECHANNEL", [&] { json.stream() << t.voltageChannel; });
  json.member("VOLTAGERANGES", [&] { json.scalars(t.voltageRanges); });
  json.member("CURRENTCHANNEL", [&] { json.stream() << t.currentChannel; });
  json.member("CURRENTRANGES", [&] { json.scalars(t.currentRanges); });
  json.member("OUTPUTCHANNEL", [&] { json.stream() << t.outputChannel; });
  json.member("EXTVOLTAGEGAIN", [&] { json.number(t.extVoltageGain); });
  json.member("EXTCURRENTGAIN", [&] { json.number(t.extCurrentGain); });
  json.member("VOLTAGEOFFSET", [&] { json.number(t.voltageOffset); });
  json.member("CURRENTOFFSET", [&] { json.number(t.currentOffset); });
  json.member("SHORTRL", [&] { json.pair(t.shortRL); });
  json.member("OPENRC", [&] { json.pair(t.openRC); });
  json.member("LOADRC", [&] { json.pair(t.loadRC); });
  json.member("SHORT2TRL", [&] { json.pair(t.short2TRL); });
  json.member("OPEN2TRC", [&] { json.pair(t.open2TRC); });
  json.member(
      "LOAD2TRC", [&] { json.pair(t.load2TRC); }, false);
  json.close('}', true);
}

bool measured(const std::vector<Complex>& data) {
  for (const Complex& v : data) {
    if (std::isnan(v.real())) return false;
  }
  return true;
}

void writeTraceData(JsonText& json, const CalibTrace& t, bool threeLoads) {
  struct Array {
    const char* key;
    const std::vector<Complex>* data;
  };
  const Array all[] = {{threeLoads ? "LOAD2" : "LOAD", &t.load},
                       {threeLoads ? "LOAD1" : "OPEN", &t.open},
                       {threeLoads ? "LOAD0" : "SHORT", &t.shortData},
                       {"COMMONMODE", &t.commonMode},
                       {"SHORT2PT", &t.short2Pt},
                       {"LOAD2PT", &t.load2Pt}};
  std::vector<const Array*> written;
  for (const Array& a : all) {
    if (measured(*a.data)) written.push_back(&a);
  }
  json.openMember("TRACE", '{');
  json.member(
      "FREQUENCY", [&] { json.scalars(t.frequency); }, !written.empty());
  for (size_t i = 0; i < written.size(); ++i) {
    json.member(
        written[i]->key, [&] { json.complexValues(*written[i]->data); }, i + 1 < written.size());
  }
  json.close('}', false);
}

// ---------------------------------------------------------------- reading

using boost::property_tree::ptree;

// Numbers are read as the writer wrote them, whatever the global locale.
template <class T>
T convert(const ptree& node) {
  if constexpr (std::is_floating_point_v<T>) {
    // The writer's form of NaN and infinities; they come back as NaN.
    if (node.data() == "null") return std::numeric_limits<T>::quiet_NaN();
  }
  using Translator =
      boost::property_tree::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>;
  return node.get_value<T>(Translator(std::locale::classic()));
}

bool keyIs(const std::string& key, const char* name) {
  return boost::algorithm::iequals(key, name, std::locale::classic());
}

std::string escapedText(const ptree& node) {
  std::string text = node.data();
  xmlEscape(text);
  return text;
}

DoublePair readPair(const ptree& node, const char* failure) {
  if (node.size() != 2) {
    OX_LOG(Severity::error) << failure;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  return {convert<double>(node.front().second), convert<double>(node.back().second)};
}

void appendPairs(std::vector<DoublePair>& out, const ptree& list) {
  for (const auto& item : list) out.push_back(readPair(item.second, "Illegal data pair in JSON."));
}

template <class T>
void appendScalars(std::vector<T>& out, const ptree& list) {
  for (const auto& item : list) out.push_back(convert<T>(item.second));
}

void appendComplex(std::vector<Complex>& out, const ptree& list) {
  for (const auto& item : list) {
    const DoublePair p = readPair(item.second, "Illegal impedance value in JSON.");
    out.emplace_back(p.first, p.second);
  }
}

ImpedanceCalibrationMode modeOfText(const std::string& text) {
  static const std::pair<const char*, ImpedanceCalibrationMode> kModes[] = {
      {"INTERNAL", 16}, {"SOL", 7}, {"OL", 6}, {"SL", 5}, {"L", 4},
      {"SO", 3},        {"S", 1},   {"O", 2},  {"LLL", 8}};
  for (const auto& [name, mode] : kModes) {
    if (keyIs(text, name)) return mode;
  }
  return calibModeNone;
}

uint64_t inputOfText(const std::string& text, const char* signalInput, const char* failure) {
  if (keyIs(text, signalInput)) return inputSignal1;
  if (keyIs(text, "AUXIN1")) return inputAux1;
  if (keyIs(text, "AUXIN2")) return inputAux2;
  OX_THROW(OXException(failure));
}

void readHeader(CalibData& calibData, const ptree& node, const std::string& deviceId) {
  CalibHeader h;
  for (const auto& [key, value] : node) {
    if (keyIs(key, "MODE")) {
      h.mode = modeOfText(value.data());
    } else if (keyIs(key, "VERSION")) {
      h.version = convert<uint32_t>(value);
    } else if (keyIs(key, "TIME")) {
      h.time = escapedText(value);
    } else if (keyIs(key, "DEVICE")) {
      h.device = escapedText(value);
      OX_LOG(Severity::status) << "Found device: " << h.device;
    } else if (keyIs(key, "COMMENT")) {
      h.comment = escapedText(value);
    } else if (keyIs(key, "PREAMP")) {
      h.preamp = escapedText(value);
    } else if (keyIs(key, "LASTINTERNALCALIB")) {
      h.lastInternalCalib = escapedText(value);
    } else if (keyIs(key, "START")) {
      h.start = convert<double>(value);
    } else if (keyIs(key, "STOP")) {
      h.stop = convert<double>(value);
    } else if (keyIs(key, "POINTS")) {
      h.points = convert<int64_t>(value);
    } else if (keyIs(key, "COMPDELAY")) {
      appendScalars(h.compDelay, value);
    } else if (keyIs(key, "FREQLIMIT4T")) {
      appendPairs(h.freqLimit4T, value);
    } else if (keyIs(key, "FREQLIMIT2T")) {
      appendPairs(h.freqLimit2T, value);
    } else if (keyIs(key, "CURRENTINPUT")) {
      h.currentInput = inputOfText(value.data(), "CURRENTINPUT1", "Invalid input type for current input.");
    } else if (keyIs(key, "VOLTAGEINPUT")) {
      h.voltageInput = inputOfText(value.data(), "VOLTAGEINPUT1", "Invalid input type for voltage input.");
    }
  }
  // Checked on the whole header, so that the order of its members cannot
  // smuggle another instrument's internal calibration in.
  if (h.mode == calibModeInternal && !keyIs(h.device, deviceId.c_str())) {
    OX_THROW(OXException("Internal calibration cannot be transferred between devices."));
  }
  const bool limitsComplete = h.freqLimit4T.size() == 8 && h.freqLimit2T.size() == 8;
  calibData.header() = std::move(h);
  if (!limitsComplete) writeDefaultFreqLimits(calibData);
}

void appendRanges(std::vector<float>& out, const ptree& node) {
  if (node.empty()) {
    out.push_back(convert<float>(node));
  } else {
    appendScalars(out, node);
  }
}

void readCondition(CalibTrace& t, const ptree& node) {
  bool short2T = false;
  bool open2T = false;
  bool load2T = false;
  for (const auto& [key, value] : node) {
    if (keyIs(key, "FLAGS")) {
      t.flags = convert<uint32_t>(value);
    } else if (keyIs(key, "VOLTAGECHANNEL")) {
      t.voltageChannel = convert<uint32_t>(value);
    } else if (keyIs(key, "VOLTAGERANGES")) {
      appendRanges(t.voltageRanges, value);
    } else if (keyIs(key, "CURRENTCHANNEL")) {
      t.currentChannel = convert<uint32_t>(value);
    } else if (keyIs(key, "CURRENTRANGES")) {
      appendRanges(t.currentRanges, value);
    } else if (keyIs(key, "OUTPUTCHANNEL")) {
      t.outputChannel = convert<uint32_t>(value);
    } else if (keyIs(key, "EXTVOLTAGEGAIN")) {
      t.extVoltageGain = convert<float>(value);
    } else if (keyIs(key, "EXTCURRENTGAIN")) {
      t.extCurrentGain = convert<float>(value);
    } else if (keyIs(key, "VOLTAGEOFFSET")) {
      t.voltageOffset = convert<double>(value);
    } else if (keyIs(key, "CURRENTOFFSET")) {
      t.currentOffset = convert<double>(value);
    } else if (keyIs(key, "SHORTRL")) {
      t.shortRL = readPair(value, "Illegal data pair in JSON.");
    } else if (keyIs(key, "OPENRC")) {
      t.openRC = readPair(value, "Illegal data pair in JSON.");
    } else if (keyIs(key, "LOADRC")) {
      t.loadRC = readPair(value, "Illegal data pair in JSON.");
    } else if (keyIs(key, "SHORT2TRL")) {
      t.short2TRL = readPair(value, "Illegal data pair in JSON.");
      short2T = true;
    } else if (keyIs(key, "OPEN2TRC")) {
      t.open2TRC = readPair(value, "Illegal data pair in JSON.");
      open2T = true;
    } else if (keyIs(key, "LOAD2TRC")) {
      t.load2TRC = readPair(value, "Illegal data pair in JSON.");
      load2T = true;
    }
  }
  // Older files carry no two-terminal loads; then the four-terminal ones hold.
  if (!(short2T && open2T && load2T)) {
    t.short2TRL = t.shortRL;
    t.open2TRC = t.openRC;
    t.load2TRC = t.loadRC;
  }
}

void readTraceData(CalibTrace& t, const ptree& node) {
  for (const auto& [key, value] : node) {
    if (keyIs(key, "FREQUENCY")) {
      appendScalars(t.frequency, value);
    } else if (keyIs(key, "LOAD") || keyIs(key, "LOAD2")) {
      appendComplex(t.load, value);
    } else if (keyIs(key, "OPEN") || keyIs(key, "LOAD1")) {
      appendComplex(t.open, value);
    } else if (keyIs(key, "SHORT") || keyIs(key, "LOAD0")) {
      appendComplex(t.shortData, value);
    } else if (keyIs(key, "COMMONMODE")) {
      appendComplex(t.commonMode, value);
    } else if (keyIs(key, "SHORT2PT")) {
      appendComplex(t.short2Pt, value);
    } else if (keyIs(key, "LOAD2PT")) {
      appendComplex(t.load2Pt, value);
    }
  }
}

void readTraces(CalibData& calibData, const ptree& node) {
  for (const auto& element : node) {
    CalibTrace t;
    for (const auto& [key, value] : element.second) {
      if (keyIs(key, "CONDITION")) {
        readCondition(t, value);
      } else if (keyIs(key, "TRACE")) {
        readTraceData(t, value);
      }
    }
    if (isCalibTraceComplete(t)) {
      calibData.traces.push_back(std::move(t));
      buildInterpolators(calibData.traces.back());
    }
  }
}

// The parser descends recursively; a hostile file of nothing but brackets
// would exhaust the stack long before it could be refused. Calibration
// data nest six levels deep.
constexpr int kMaxNesting = 64;

bool nestedTooDeeply(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

void writeCalibTraceJSON(const CalibData& calibData, std::string& out) {
  JsonText json;
  json.openElement('{');
  json.openMember("HEADER", '{');
  if (!calibData.traces.empty()) writeHeader(json, calibData);
  json.close('}', true);
  json.openMember("TRACES", '[');
  const bool threeLoads = calibData.mode == calibModeLoadLoadLoad;
  for (size_t i = 0; i < calibData.traces.size(); ++i) {
    const CalibTrace& t = calibData.traces[i];
    json.openElement('{');
    writeCondition(json, t);
    writeTraceData(json, t, threeLoads);
    json.close('}', i + 1 < calibData.traces.size());
  }
  json.close(']', false);
  json.close('}', false);
  out = json.str();
}

void parseCalibTraceJSON(CalibData& calibData, std::string_view text, const std::string& deviceId) {
  if (text.empty()) return;
  ptree root;
  if (nestedTooDeeply(text)) {
    OX_LOG(Severity::error) << "Calibration data nest deeper than " << kMaxNesting << " levels.";
    return;
  }
  try {
    std::istringstream stream{std::string(text)};
    boost::property_tree::read_json(stream, root);
  } catch (const boost::property_tree::json_parser_error& e) {
    OX_LOG(Severity::error) << e.what();
    return;
  }
  calibData.traces.clear();
  for (const auto& [key, value] : root) {
    if (keyIs(key, "HEADER")) {
      readHeader(calibData, value, deviceId);
    } else if (keyIs(key, "TRACES")) {
      readTraces(calibData, value);
    }
  }
}

}  // namespace orvex::impedance
