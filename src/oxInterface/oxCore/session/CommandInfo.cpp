#include "oxInterface/oxCore/session/CommandInfo.hpp"

#include "utils/vector/vector_element_type.hpp"

namespace orvex {
namespace {

std::string elementTypeName(OXVectorElementType_enum type) {
  return elementSize(type) == 0 ? std::string("unknown") : elementTypeToString(type);
}

}  // namespace

std::string makeVectorDummyVar(const VectorParams& params) {
  return "vector_" + elementTypeName(params.elementType) + "_" + std::to_string(params.count);
}

void BasicApiCommandInfo::writeTo(ApiCommandInfoWriter& writer) const {
  switch (form_) {
    case Form::codeOnly:
      writer.writeCommand(code_);
      break;
    case Form::text:
      writer.writeTextCommand(code_, text_);
      break;
    case Form::valueAndInteger:
      writer.writePollCommand(code_, value_, integer_);
      break;
  }
}

void BeginTransactionInfo::writeTo(ApiCommandInfoWriter& writer) const { writer.beginTransaction(code_); }

void ConnectServerInfo::writeTo(ApiCommandInfoWriter& writer) const {
  writer.setConnectInfo(host_, port_, apiLevel_);
}

}  // namespace orvex
