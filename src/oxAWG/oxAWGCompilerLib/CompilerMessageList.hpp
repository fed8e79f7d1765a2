#pragma once
// The messages of one compilation, one record per line and text: unrolled
// loops and inlined function bodies pass the same place many times.

#include "oxAWG/oxAWGCompilerLib/CompilerMessage.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvex::awg {

class CompilerMessageList {
 public:
  // Drops one trailing line feed. A repeat of an earlier record's line and
  // text adds nothing, except that an error makes the earlier record an
  // error: a failed compile must list what made it fail.
  void add(MessageKind kind, int32_t line, const std::string& text);

  const std::vector<CompilerMessage>& messages() const { return messages_; }
  bool hasError() const;

 private:
  std::vector<CompilerMessage> messages_;
  // Line and text to the record's index, so that long programs add in
  // constant time.
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace orvex::awg
