#pragma once
// Where a node-property rules document comes from and what it adds to rules
// and resolved nodes. GenericNodePropsContext reads a file of the document's
// name from the working directory when one can be opened, else the copy
// built into the library.

#include "nodes/common/node_rule.hpp"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvex {

// A document built into the library: its bytes and their count.
struct NodePropsArray {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// The per-node extension made when a path is resolved.
class NodePropsItemExtrasBase {
 public:
  virtual ~NodePropsItemExtrasBase() = default;
  // A copy of the option table of the node's rule.
  virtual OptionTable options() const = 0;
};

// The source of one rules document. The operations are const and may be
// called from several threads at once.
class NodePropsContextBase {
 public:
  virtual ~NodePropsContextBase() = default;
  virtual std::string rootName() const = 0;
  virtual std::shared_ptr<NodeRuleExtrasBase> makeRuleExtras(
      uint64_t level, const boost::property_tree::ptree& element) const = 0;
  virtual std::shared_ptr<NodePropsItemExtrasBase> makeItemExtras(const NodeRule& rule,
                                                                  const std::string& path,
                                                                  const PathCaptures& captures) const = 0;
  virtual std::string transformPath(const std::string& path) const = 0;
  virtual void reportMissingEntry(const std::string& path) const = 0;
  // Reads the document into `tree`; throws when it is no well-formed XML.
  virtual void load(boost::property_tree::ptree& tree) const = 0;
};

// Claims a child element of a rule as a custom text.
using CustomElementCallback = std::function<bool(const boost::property_tree::ptree::value_type&)>;
// Rewrites a looked-up path before it is matched.
using PathTransformCallback = std::function<std::string(const std::string&)>;

class GenericNodeRuleExtras : public NodeRuleExtrasBase {
 public:
  explicit GenericNodeRuleExtras(CustomElementCallback customElement)
      : customElement_(std::move(customElement)) {}

  bool isCustomElement(const boost::property_tree::ptree::value_type& element) const override;
  void parseElement(const std::string& name, const boost::property_tree::ptree& element,
                    PropertyMap& props) override;
  const OptionTable& options() const override { return options_; }

 private:
  CustomElementCallback customElement_;
  OptionTable options_;
};

class GenericNodePropsItemExtras : public NodePropsItemExtrasBase {
 public:
  explicit GenericNodePropsItemExtras(std::shared_ptr<NodeRuleExtrasBase> ruleExtras)
      : ruleExtras_(std::move(ruleExtras)) {}
  OptionTable options() const override;

 private:
  std::shared_ptr<NodeRuleExtrasBase> ruleExtras_;
};

class GenericNodePropsContext : public NodePropsContextBase {
 public:
  GenericNodePropsContext(std::string fileName, const unsigned char* data, std::size_t size,
                          CustomElementCallback customElement = {}, PathTransformCallback transformPath = {});
  GenericNodePropsContext(std::string fileName, NodePropsArray array,
                          CustomElementCallback customElement = {}, PathTransformCallback transformPath = {})
      : GenericNodePropsContext(std::move(fileName), array.data, array.size, std::move(customElement),
                                std::move(transformPath)) {}

  std::string rootName() const override { return "nodeProps"; }
  std::shared_ptr<NodeRuleExtrasBase> makeRuleExtras(
      uint64_t level, const boost::property_tree::ptree& element) const override;
  std::shared_ptr<NodePropsItemExtrasBase> makeItemExtras(const NodeRule& rule, const std::string& path,
                                                          const PathCaptures& captures) const override;
  std::string transformPath(const std::string& path) const override;
  // Logs "No entry for <path> in <quoted file name>" at warning severity.
  void reportMissingEntry(const std::string& path) const override;
  void load(boost::property_tree::ptree& tree) const override;

  const std::string& fileName() const noexcept { return fileName_; }

 private:
  std::string fileName_;
  const unsigned char* data_;
  std::size_t size_;
  CustomElementCallback customElement_;
  PathTransformCallback transformPath_;
};

}  // namespace orvex
