#include "oxAWG/oxAWGCompilerLib/CompilerMessageList.hpp"

#include <algorithm>

namespace orvex::awg {

void CompilerMessageList::add(MessageKind kind, int32_t line, const std::string& text) {
  std::string body = text;
  if (!body.empty() && body.back() == '\n') body.pop_back();
  std::string key = std::to_string(line);
  key += '\n';
  key += body;
  const auto found = index_.find(key);
  if (found != index_.end()) {
    if (kind == eERROR) messages_[found->second].kind = eERROR;
    return;
  }
  messages_.push_back(CompilerMessage{kind, line, std::move(body)});
  try {
    index_.emplace(std::move(key), messages_.size() - 1);
  } catch (...) {
    messages_.pop_back();
    throw;
  }
}

bool CompilerMessageList::hasError() const {
  return std::any_of(messages_.begin(), messages_.end(),
                     [](const CompilerMessage& m) { return m.kind == eERROR; });
}

}  // namespace orvex::awg
