#pragma once
// The texts that the compensation code reports to the user, with the
// progress shown beside them. Appending only collects; the module decides
// when the texts become its message parameter.

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::impedance {

struct Message {
  uint32_t kind = 0;  // 0 information, 1 warning, 2 failure
  std::string text;
};

struct MessageList {
  std::vector<Message> entries;  // oldest first
  double progress = -1.0;

  void appendMessage(uint32_t kind, std::string text) { entries.push_back(Message{kind, std::move(text)}); }
};

}  // namespace orvex::impedance
