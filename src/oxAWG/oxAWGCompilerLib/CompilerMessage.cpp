#include "oxAWG/oxAWGCompilerLib/CompilerMessage.hpp"

namespace orvex::awg {

const char* messageKindToString(MessageKind kind) {
  switch (kind) {
    case eERROR:
      return "Compiler Error";
    case eWARNING:
      return "Warning";
    case eINFO:
      return "Info";
  }
  return "Compiler Error";
}

}  // namespace orvex::awg
