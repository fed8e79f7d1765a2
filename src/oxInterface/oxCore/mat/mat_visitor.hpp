#pragma once
// The visitor that turns one node into its MAT element.

#include "oxInterface/oxCore/mat/mat_base.hpp"
#include "oxInterface/oxCore/nodedata/ForwardingNodeVisitor.hpp"

#include <cstddef>
#include <string>

namespace orvex::mat {

// Every operation but those of the TRQ vector-data nodes, which have no
// conversion, replaces `result` with the element of the visited node.
class MATVisitor : public ForwardingNodeVisitor<MATVisitor> {
 public:
  void visit(OxNodeNone&) override;
  void visit(std::nullptr_t) override;
  using ForwardingNodeVisitor::visit;

  MATElement result;

 private:
  friend class ForwardingNodeVisitor<MATVisitor>;
  template <class T>
  void visitNode(oxData<T>& node);
};

}  // namespace orvex::mat

namespace orvex {
extern template class ForwardingNodeVisitor<mat::MATVisitor>;
}  // namespace orvex
