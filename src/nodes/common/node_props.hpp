#pragma once
// Answers about node paths from a node-property rules document: the rule
// that describes a path, its description, unit and preprocessor for a given
// instrument, its options and the keywords that name their values.
//
// Lookups may run on any number of threads at once: the parsed rules are
// read-only, the per-path cache is split into shards behind reader-writer
// locks (one lock shared by every thread made the lock word itself the
// bottleneck), and the expression parser sits behind its own mutex.

#include "nodes/common/node_props_context.hpp"
#include "nodes/common/node_rule.hpp"
#include "nodes/common/value_preprocessor.hpp"

#include <boost/property_tree/ptree.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace orvex {

// The resolved properties of one looked-up path; never changed once built.
class NodePropsItem {
 public:
  NodePropsItem(std::string key, PathCaptures captures, PropertyMap props,
                std::shared_ptr<NodePropsItemExtrasBase> extras, bool fromDefaultRule)
      : key_(std::move(key)),
        captures_(std::move(captures)),
        props_(std::move(props)),
        extras_(std::move(extras)),
        fromDefaultRule_(fromDefaultRule) {}

  const std::string& key() const noexcept { return key_; }
  const PathCaptures& captures() const noexcept { return captures_; }
  const PropertyMap& props() const noexcept { return props_; }
  const std::shared_ptr<NodePropsItemExtrasBase>& extras() const noexcept { return extras_; }
  // No rule of the document describes the key.
  bool fromDefaultRule() const noexcept { return fromDefaultRule_; }

  // The property of exactly that name, or the empty text.
  std::string property(const std::string& name) const;
  // The option table of the item's rule; empty when the rule has none.
  OptionTable options() const;

 private:
  std::string key_;
  PathCaptures captures_;
  PropertyMap props_;
  std::shared_ptr<NodePropsItemExtrasBase> extras_;
  bool fromDefaultRule_;
};

// Called per option with (value text, keywords, description); false stops.
using OptionVisitor =
    std::function<bool(const std::string&, const std::vector<std::string>&, const std::string&)>;

class NodeProps {
 public:
  // Reads and parses the document once. A document that cannot be read or
  // parsed is logged; the rules read until then stay usable.
  explicit NodeProps(std::shared_ptr<NodePropsContextBase> context);
  // A copy shares the context, the items cached so far and the registered
  // preprocessors, and has rules of its own.
  NodeProps(const NodeProps& other);
  // Replaces everything; references handed out by findItem before are void.
  NodeProps& operator=(const NodeProps& other);

  // The resolved item of a path; a path that no rule describes gets the
  // default rule and is reported once. The reference lives as long as this
  // object.
  const NodePropsItem& findItem(const std::string& path) const;
  std::string getText(const std::string& path, const std::string& name) const;
  // `name` + device, then `name` + the device's family, then `name` alone;
  // the first non-empty value wins. `device` is a type name, a family name
  // or empty.
  std::string getProperty(const std::string& path, const std::string& name, const std::string& device) const;
  // Whether some rule other than the default describes the path and its
  // description is not "[empty]"; unknown paths are not reported.
  bool existingNode(const std::string& path) const;
  // The path (with "/"), else qualifier + path, else "common" + path, as far
  // as the rules know them; else the path as given.
  std::string totalPath(const std::string& path, const std::string& qualifier) const;
  void forEachOption(const std::string& path, const std::string& device, const OptionVisitor& visitor,
                     const std::string& qualifier) const;
  // The keywords, in order, that the rules bind to `valueText` for the device.
  std::vector<std::string> keywordsForValue(const std::string& path, const std::string& device,
                                            const std::vector<std::string>& keywords,
                                            const std::string& valueText) const;
  boost::property_tree::ptree getOptionsPTree(const std::string& path, const std::string& device) const;
  std::optional<int32_t> resolveKeywordValue(const std::string& path, const std::string& device,
                                             const std::string& keyword, const std::string& qualifier) const;

  // Registers a preprocessor (not owned, never removed).
  void addPreprocessor(ValuePreprocessor* preprocessor);
  // Whether some property name of the node starts with `prefix`.
  bool hasPropertyWithPrefix(const std::string& path, const std::string& prefix) const;
  // The registered preprocessor the rules name for the node and device, else
  // the pass-through default.
  ValuePreprocessor& getPreprocessor(const std::string& path, const std::string& device) const;

  const NodePropsContextBase& context() const noexcept { return *context_; }
  const NodeRule& defaultRule() const noexcept { return defaultRule_; }
  const std::vector<NodeRule>& rules() const noexcept { return rules_; }

 private:
  using ItemCache = std::map<std::string, std::shared_ptr<const NodePropsItem>>;
  struct alignas(64) CacheShard {
    std::shared_mutex mutex;
    ItemCache items;
  };
  static constexpr std::size_t kCacheShards = 16;

  CacheShard& shardOf(const std::string& key) const;
  void copyCacheFrom(const NodeProps& other);

  const NodePropsItem& lookup(const std::string& path, bool reportMissing) const;
  std::shared_ptr<const NodePropsItem> buildItem(const NodeRule& rule, const std::string& key,
                                                 bool fromDefaultRule) const;

  std::shared_ptr<NodePropsContextBase> context_;
  std::vector<NodeRule> rules_;
  NodeRule defaultRule_;

  mutable std::shared_mutex preprocessorsMutex_;
  std::vector<ValuePreprocessor*> preprocessors_;

  mutable std::array<CacheShard, kCacheShards> itemCache_;
};

// The family name of a device argument: the family of a type name, the name
// itself for a family name, "" for "" and "unknown" otherwise.
std::string deviceFamilyName(const std::string& device);

}  // namespace orvex
