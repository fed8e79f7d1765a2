/*
 * Resolves a node path to an item of properties, built once per key and then kept in a sharded
 * cache, and answers queries from that item. The constructor parses the document into an ordered
 * rule list; a lookup transforms the path, tries its shard, and on a miss takes the first matching
 * rule or the default one. Device-dependent queries first settle the path through totalPath, then
 * try name suffixes from the most specific to none. Option queries build on both, because the
 * keywords of an option are properties themselves. Only the cache and the preprocessor list change
 * after construction, and each has its own locks.
 */
#include "nodes/common/node_props.hpp"

#include "device/common/device_family.hpp"
#include "logging/logging.hpp"
#include "nodes/common/keyword_text.hpp"
#include "nodes/common/node_props_expressions.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <charconv>
#include <locale>
#include <mutex>
#include <new>

namespace orvex {

namespace {

// A rule with this description makes existingNode treat its node as absent, although the rule
// matches.
const char* const kEmptyDescription = "[empty]";

// Reads a whole decimal text with an optional sign as a 32-bit integer.
std::optional<int32_t> readInt32(const std::string& text) {
  // std::from_chars takes a minus sign but no plus, so a leading "+" is stepped over here. "+12"
  // gives 12; "12a", an empty text and "2147483648" give no value.
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

}  // namespace

std::string deviceFamilyName(const std::string& device) {
  return deviceFamilyToString(deviceFamilyFromTypeName(device));
}

// A missing property and one with an empty text look the same to the caller, which is what lets
// getProperty fall through on either.
std::string NodePropsItem::property(const std::string& name) const {
  const auto it = props_.find(name);
  return it == props_.end() ? std::string() : it->second;
}

OptionTable NodePropsItem::options() const { return extras_ ? extras_->options() : OptionTable{}; }

NodeProps::NodeProps(std::shared_ptr<NodePropsContextBase> context) : context_(std::move(context)) {
  // Thrown before the try block, so a null context reaches the caller instead of being logged like
  // an unreadable document.
  if (!context_) OX_THROW(OXInternalException("Node properties need a document source."));
  try {
    boost::property_tree::ptree tree;
    context_->load(tree);
    // get_child throws when the root element is missing, which ends in the handler below with no
    // rules read.
    for (const auto& child : tree.get_child(context_->rootName())) {
      if (child.first == "defaultNodeRule") {
        defaultRule_ = NodeRule::parse(0, child.second, *context_);
      } else if (child.first == "branchRule" || child.first == "leafRule") {
        // Document order is kept because lookup takes the first rule that matches: a specific rule
        // has to stand before a broader one.
        rules_.push_back(NodeRule::parse(0, child.second, *context_));
      }
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the document, so it is passed on and not logged as
    // a parse failure.
    throw;
  } catch (const std::exception&) {
    // The rules read so far stay usable; everything else falls back to the
    // default rule.
    OX_LOG(logging::Severity::warning)
        << "Can't parse node properties data - node properties will not be available.";
  }
}

NodeProps::NodeProps(const NodeProps& other)
    : context_(other.context_), rules_(other.rules_), defaultRule_(other.defaultRule_) {
  {
    // The source may gain preprocessors while it is copied, so its list is read under its lock.
    // The pointers are copied, not the objects.
    std::shared_lock lock(other.preprocessorsMutex_);
    preprocessors_ = other.preprocessors_;
  }
  copyCacheFrom(other);
}

NodeProps& NodeProps::operator=(const NodeProps& other) {
  if (this == &other) return *this;
  // The copy is made first, so an exception while copying leaves this object as it was. It also
  // means that locks of both objects are never held together. The context and the rules are
  // replaced under no lock, so no other thread may use this object meanwhile.
  NodeProps copy(other);
  {
    std::unique_lock lock(preprocessorsMutex_);
    preprocessors_ = std::move(copy.preprocessors_);
  }
  context_ = std::move(copy.context_);
  rules_ = std::move(copy.rules_);
  defaultRule_ = std::move(copy.defaultRule_);
  for (std::size_t i = 0; i < kCacheShards; ++i) {
    std::unique_lock lock(itemCache_[i].mutex);
    itemCache_[i].items = std::move(copy.itemCache_[i].items);
  }
  return *this;
}

void NodeProps::copyCacheFrom(const NodeProps& other) {
  // Shard i goes to shard i, which is right because both objects hash keys alike and have the same
  // shard count. Locking one shard at a time lets lookups on the source go on; an item added too
  // late to be copied is simply built again on demand.
  for (std::size_t i = 0; i < kCacheShards; ++i) {
    std::shared_lock lock(other.itemCache_[i].mutex);
    itemCache_[i].items = other.itemCache_[i].items;
  }
}

NodeProps::CacheShard& NodeProps::shardOf(const std::string& key) const {
  // A key stays with one shard: a hash of 35 gives 35 % 16 = 3 each time.
  return itemCache_[std::hash<std::string>{}(key) % kCacheShards];
}

const NodePropsItem& NodeProps::findItem(const std::string& path) const { return lookup(path, true); }

const NodePropsItem& NodeProps::lookup(const std::string& path, bool reportMissing) const {
  // The transformed path is the cache key, so different spellings that transform to the same text
  // share one item.
  const std::string key = context_->transformPath(path);
  CacheShard& shard = shardOf(key);
  {
    std::shared_lock lock(shard.mutex);
    const auto it = shard.items.find(key);
    // The reference outlives the lock: the map holds the item by pointer, and entries go away only
    // through assignment or destruction.
    if (it != shard.items.end()) return *it->second;
  }
  // Items are built outside the lock: matching only reads the rules, and two
  // threads building the same item agree on the result; the first one stored wins.
  const auto tokens = NodeRule::splitLevels(key);
  const NodeRule* rule = nullptr;
  for (const auto& topLevel : rules_) {
    rule = topLevel.match(tokens);
    if (rule != nullptr) break;
  }
  const bool missing = rule == nullptr;
  auto item = buildItem(missing ? defaultRule_ : *rule, key, missing);
  bool inserted = false;
  const NodePropsItem* result = nullptr;
  {
    std::unique_lock lock(shard.mutex);
    // If another thread stored the key in the meantime, emplace keeps that item and the one built
    // here is dropped, so references already handed out stay valid.
    const auto [it, isNew] = shard.items.emplace(key, std::move(item));
    inserted = isNew;
    result = it->second.get();
  }
  // Runs after the lock is released, so logging holds up no other lookup, and only for the thread
  // whose item was stored, so at most once per key.
  if (missing && inserted && reportMissing) context_->reportMissingEntry(key);
  return *result;
}

std::shared_ptr<const NodePropsItem> NodeProps::buildItem(const NodeRule& rule, const std::string& key,
                                                          bool fromDefaultRule) const {
  PathCaptures captures = rule.capture(key);
  PropertyMap props = substituteExpressions(rule.customTexts(), captures);
  auto extras = context_->makeItemExtras(rule, key, captures);
  for (const auto& entry : rule.props()) props.insert(entry);  // custom texts win
  // The captures are given away last, because the expressions and the extras above still read
  // them.
  return std::make_shared<const NodePropsItem>(key, std::move(captures), std::move(props), std::move(extras),
                                               fromDefaultRule);
}

std::string NodeProps::getText(const std::string& path, const std::string& name) const {
  return findItem(path).property(name);
}

std::string NodeProps::getProperty(const std::string& path, const std::string& name,
                                   const std::string& device) const {
  const std::string total = totalPath(path, "");
  const std::string family = deviceFamilyName(device);
  const NodePropsItem& item = findItem(total);
  std::string result;
  // An empty suffix is skipped, so without a device only the plain name is read. An empty value
  // counts as not set and leads on to the next name.
  for (const std::string* suffix : {&device, &family}) {
    if (suffix->empty()) continue;
    result = item.property(name + *suffix);
    if (!result.empty()) break;
  }
  if (result.empty()) result = item.property(name);
  OX_LOG(logging::Severity::debug) << "prop = " << name << ", value = " << result << ", totalPath = " << total
                                   << (device.empty() ? "" : ", deviceType = ") << device;
  return result;
}

bool NodeProps::existingNode(const std::string& path) const {
  // Decided by the rule, not only by its text: when the document could not
  // be read, the fallback rule has no description at all.
  const NodePropsItem& item = lookup(path, false);
  return !item.fromDefaultRule() && item.property("desc") != kEmptyDescription;
}

std::string NodeProps::totalPath(const std::string& path, const std::string& qualifier) const {
  // With the qualifier "q", "demods/0" is tried as "/demods/0", "q/demods/0" and
  // "common/demods/0". If none exists, the text comes back as given, without the added slash.
  const std::string p = (!path.empty() && path.front() == '/') ? path : "/" + path;
  if (existingNode(p)) return p;
  if (existingNode(qualifier + p)) return qualifier + p;
  if (existingNode("common" + p)) return "common" + p;
  return path;
}

void NodeProps::forEachOption(const std::string& path, const std::string& device,
                              const OptionVisitor& visitor, const std::string& qualifier) const {
  const std::string total = totalPath(path, qualifier);
  const OptionTable table = findItem(total).options();
  const std::string family = deviceFamilyName(device);
  for (const auto& [value, entries] : table) {
    // The most specific entry wins: the device itself, then its family, then "all". An option with
    // none of these does not exist for the device and is not visited.
    auto entry = entries.find(device);
    if (entry == entries.end()) entry = entries.find(family);
    if (entry == entries.end()) entry = entries.find("all");
    if (entry == entries.end()) continue;
    const KeywordText decoded = decodeKeywordText(entry->second);
    const std::string valueText = std::to_string(value);
    // A keyword can be bound to another value for this device. If option 0 lists "off" for all and
    // option 1 lists "off" for the device, the device's own binding gives "1", so option 0 is
    // visited without "off".
    const auto kept = keywordsForValue(total, device, decoded.keywords, valueText);
    if (!visitor(valueText, kept, decoded.description)) break;
  }
}

std::vector<std::string> NodeProps::keywordsForValue(const std::string& path, const std::string& device,
                                                     const std::vector<std::string>& keywords,
                                                     const std::string& valueText) const {
  std::vector<std::string> kept;
  for (const auto& keyword : keywords) {
    if (getProperty(path, keyword, device) == valueText) kept.push_back(keyword);
  }
  return kept;
}

boost::property_tree::ptree NodeProps::getOptionsPTree(const std::string& path,
                                                       const std::string& device) const {
  boost::property_tree::ptree tree;
  forEachOption(
      path, device,
      [&tree](const std::string& valueText, const std::vector<std::string>& keywords,
              const std::string& description) {
        // push_back takes the value text as a plain key, and the text is encoded anew so that it
        // holds only the keywords kept for this device.
        tree.push_back({valueText, boost::property_tree::ptree(encodeKeywordText(keywords, description))});
        return true;
      },
      "");
  return tree;
}

std::optional<int32_t> NodeProps::resolveKeywordValue(const std::string& path, const std::string& device,
                                                      const std::string& keyword,
                                                      const std::string& qualifier) const {
  std::optional<int32_t> result;
  forEachOption(
      path, device,
      [&](const std::string& valueText, const std::vector<std::string>& keywords, const std::string&) {
        // Returning true moves on to the next option; the first one that carries the keyword ends
        // the search. If none does, the result stays empty.
        if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end()) return true;
        result = readInt32(valueText);
        if (!result) OX_THROW(OXInternalException("Keyword value could not be cast to int."));
        return false;
      },
      qualifier);
  return result;
}

void NodeProps::addPreprocessor(ValuePreprocessor* preprocessor) {
  // Exclusive, because push_back may move the array while getPreprocessor walks it. The object
  // must outlive this one and its copies, which hold the same pointer.
  std::unique_lock lock(preprocessorsMutex_);
  preprocessors_.push_back(preprocessor);
}

bool NodeProps::hasPropertyWithPrefix(const std::string& path, const std::string& prefix) const {
  // The classic locale keeps the key independent of the global locale. The path is looked up
  // directly, without the qualifiers that totalPath would try.
  const PropertyMap& props = findItem(boost::to_lower_copy(path, std::locale::classic())).props();
  if (props.empty()) return false;
  if (prefix.empty()) return true;
  // Names are sorted: the first one not below the prefix is the only candidate.
  const auto it = props.lower_bound(prefix);
  return it != props.end() && boost::starts_with(it->first, prefix);
}

ValuePreprocessor& NodeProps::getPreprocessor(const std::string& path, const std::string& device) const {
  const std::string name =
      getProperty(boost::to_lower_copy(path, std::locale::classic()), kPreprocessorProperty, device);
  if (name.empty()) return defaultValuePreprocessor();
  std::shared_lock lock(preprocessorsMutex_);
  for (ValuePreprocessor* preprocessor : preprocessors_) {
    // Null entries are passed over, and of two preprocessors with the same name the one registered
    // first is used. A name nobody registered gets the default, as does an empty one.
    if (preprocessor != nullptr && preprocessor->name() == name) return *preprocessor;
  }
  return defaultValuePreprocessor();
}

}  // namespace orvex
