#pragma once
// One diagnostic of the sequencer compiler. Whether a catalogue text is an
// error or a warning is decided where it is raised, so the kind travels with
// the text rather than with the catalogue entry.

#include <cstdint>
#include <string>

namespace orvex::awg {

enum MessageKind : uint32_t {
  eERROR = 0,
  eWARNING = 1,
  eINFO = 2,
};

// The word that joined message listings print for a kind.
const char* messageKindToString(MessageKind kind);

struct CompilerMessage {
  MessageKind kind = eERROR;
  // 1-based; below 1 means the message belongs to no line.
  int32_t line = 0;
  std::string text;
};

}  // namespace orvex::awg
