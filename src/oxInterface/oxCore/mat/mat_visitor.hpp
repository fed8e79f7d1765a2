#pragma once
// The visitor that turns one node into its MAT element.

#include "oxInterface/oxCore/mat/mat_base.hpp"
#include "oxInterface/oxCore/mat/mat_emitter.hpp"
#include "oxInterface/oxCore/nodedata/ForwardingNodeVisitor.hpp"

#include <cstddef>
#include <string>

namespace orvex::mat {

// Every operation but those of the TRQ vector-data nodes, which have no
// conversion, gives the element of the visited node: built as a tree into
// `result`, or emitted when the visitor is made with an emitter.
class MATVisitor : public ForwardingNodeVisitor<MATVisitor> {
 public:
  MATVisitor() = default;
  explicit MATVisitor(MATEmitter& emitter) : emitter_(&emitter) {}

  void visit(OxNodeNone&) override;
  void visit(std::nullptr_t) override;
  using ForwardingNodeVisitor::visit;

  // Whether the last visit gave an element.
  bool emitted() const noexcept { return emitted_; }

  MATElement result;

 private:
  friend class ForwardingNodeVisitor<MATVisitor>;
  template <class T>
  void visitNode(oxData<T>& node);
  template <class Emit>
  void give(Emit&& emit);

  MATEmitter* emitter_ = nullptr;
  bool emitted_ = false;
};

}  // namespace orvex::mat

namespace orvex {
extern template class ForwardingNodeVisitor<mat::MATVisitor>;
}  // namespace orvex
