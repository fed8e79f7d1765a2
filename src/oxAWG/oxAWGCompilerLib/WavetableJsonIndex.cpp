// The JSON list of the loaded waveforms that a compiled image carries. The
// text is compact, every value is a string and an empty list is written as
// an empty string, byte for byte as the readers of images expect it.
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <string>

namespace orvex::awg {
namespace {

void appendEscaped(std::string& out, const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
}

void appendMember(std::string& out, const char* key, const std::string& value, bool last = false) {
  out += '"';
  out += key;
  out += "\":\"";
  appendEscaped(out, value);
  out += last ? "\"" : "\",";
}

// The number of marker bits in use, written once per channel.
std::string markerBits(const Signal& signal) {
  uint8_t used = 0;
  for (uint8_t entry : signal.channelMarkers) used |= entry & 3;
  const char* bits = used == 0 ? "0" : used == 1 ? "1" : "2";
  std::string text;
  for (uint16_t c = 0; c < signal.channels; ++c) {
    if (c != 0) text += ';';
    text += bits;
  }
  return text;
}

}  // namespace

std::string Wavetable::getJsonIndex(uint32_t /*sampleFormat*/) const {
  std::string list;
  forEachWaveform(
      [&list](const WaveformPtr& waveform) {
        const Signal& signal = waveform->signal;
        if (!waveform->markedForLoad || signal.length == 0) return;
        if (!list.empty()) list += ',';
        list += '{';
        appendMember(list, "name", waveform->name);
        appendMember(list, "filename", waveform->file ? waveform->file->path : std::string());
        appendMember(list, "function", std::string());
        appendMember(list, "channels", std::to_string(signal.channels));
        appendMember(list, "marker_bits", markerBits(signal));
        appendMember(list, "length", std::to_string(static_cast<uint32_t>(signal.length)));
        appendMember(list, "timestamp", "0000000000000000");
        appendMember(list, "play_config", std::to_string(waveform->playConfig), true);
        list += '}';
      },
      WaveformOrder::IndexOrder);
  return list.empty() ? std::string("{\"waveforms\":\"\"}") : "{\"waveforms\":[" + list + "]}";
}

}  // namespace orvex::awg
