// The node-property rules document a user may put beside a program. Reading
// it never throws (a broken document leaves the rules read until then), and
// looking up paths answers from the rules or the default rule, refusing only
// with the library's exceptions. Input: lookup paths, one per line, a NUL,
// then the document.

#include "nodes/common/node_props.hpp"
#include "nodes/common/node_props_context.hpp"

#include "fuzz_support.hpp"

#include <memory>
#include <string>
#include <vector>

namespace {

// No file of this name is there, so the document comes from the input.
constexpr const char* kAbsentFile = "/nonexistent/ox_fuzz_node_props.xml";

std::vector<std::string> lookupPaths(const std::string& text) {
  std::vector<std::string> paths = {"/dev8047/demods/0/rate", "/dev1/sigouts/0/on", "/ox/about/version"};
  std::size_t at = 0;
  while (at <= text.size() && paths.size() < 16) {
    const std::size_t end = text.find('\n', at);
    paths.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string paths = nul == std::string::npos ? std::string() : input.substr(0, nul);
  const std::string document = nul == std::string::npos ? input : input.substr(nul + 1);

  auto context = std::make_shared<orvex::GenericNodePropsContext>(
      kAbsentFile, reinterpret_cast<const unsigned char*>(document.data()), document.size());
  const orvex::NodeProps props(context);
  for (const std::string& path : lookupPaths(paths)) {
    orvex::fuzz::refusedOrDone([&] {
      const orvex::NodePropsItem& item = props.findItem(path);
      (void)item.options();
      (void)props.getText(path, "desc");
      for (const char* device : {"", "KT2LI", "NP"}) {
        (void)props.getProperty(path, "unit", device);
        std::size_t visits = 0;
        props.forEachOption(
            path, device,
            [&](const std::string&, const std::vector<std::string>&, const std::string&) {
              return ++visits < 64;
            },
            "");
        (void)props.keywordsForValue(path, device, {"on", "off"}, "1");
        (void)props.resolveKeywordValue(path, device, "on", "");
        (void)props.getOptionsPTree(path, device);
        (void)props.getPreprocessor(path, device);
      }
      (void)props.existingNode(path);
      (void)props.totalPath(path, "/dev8047");
    });
  }
  return 0;
}
