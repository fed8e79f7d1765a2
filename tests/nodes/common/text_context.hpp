#pragma once
// A rules document source over an inline text that counts the paths it is
// asked to report instead of logging them.

#include "nodes/common/device_node_props.hpp"
#include "nodes/common/node_props.hpp"
#include "nodes/common/node_props_context.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orvex::testing {

struct DocumentText {
  std::string text;
};

class TextContext : private DocumentText, public GenericNodePropsContext {
 public:
  explicit TextContext(std::string text, CustomElementCallback custom = {})
      : DocumentText{std::move(text)},
        GenericNodePropsContext("no_such_rules_file.xml",
                                reinterpret_cast<const unsigned char*>(this->text.data()), this->text.size(),
                                std::move(custom)) {}
  // Over the embedded device document.
  TextContext() : GenericNodePropsContext("node_props.xml", deviceNodePropsArray()) {}

  void reportMissingEntry(const std::string& path) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reported_[path];
  }
  std::map<std::string, int> reported() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reported_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, int> reported_;
};

// A document with the usual root around `rules`.
inline std::string document(const std::string& rules) {
  return "<?xml version=\"1.0\"?><nodeProps>" + rules + "</nodeProps>";
}

}  // namespace orvex::testing
