/*
 * Walks and edits the tree of nodes in which next, branches and loopBody own the children and
 * parent is a weak link back. The parent of a node reached through next is its predecessor, not
 * the enclosing loop or branch. Inserting, replacing and removing rely on these links, so
 * linkParents has to run after nodes were attached without them, as the append functions do.
 */
#include "oxAWG/oxAWGCompilerLib/Node.hpp"

#include <algorithm>

namespace orvex::awg {

bool Node::parentIs(uint32_t kind) const {
  const NodePtr p = parent.lock();
  return p && p->type == kind;
}

uint32_t footprint(const Waveform& waveform) { return static_cast<uint32_t>(waveform.deviceSize()); }

// Uses its own stack instead of recursion, so a long next chain does not use up the call stack.
// The parent of root itself is left as it is.
void linkParents(const NodePtr& root) {
  if (!root) return;
  std::vector<NodePtr> stack{root};
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    if (n->next) {
      n->next->parent = n;
      stack.push_back(n->next);
    }
    for (const auto& arm : n->branches) {
      if (!arm) continue;
      arm->parent = n;
      stack.push_back(arm);
    }
    if (n->loopBody) {
      n->loopBody->parent = n;
      stack.push_back(n->loopBody);
    }
  }
}

// For A followed by B, inserting N before B gives A, N, B. The old parent has to be read before
// node gets newNode as its parent. Without a parent, newNode becomes the head, and the caller has
// to update its own root pointer.
void insertBefore(NodePtr node, NodePtr newNode) {
  newNode->next = node;
  const NodePtr parent = node->parent.lock();
  newNode->parent = parent;
  if (parent) replaceChild(parent, node, newNode);
  node->parent = newNode;
}

void replaceChild(NodePtr parent, NodePtr oldNode, NodePtr newNode) {
  if (!parent) return;
  if (parent->next == oldNode) {
    parent->next = newNode;
  } else if (parent->type == eNODE_BRANCH) {
    auto& arms = parent->branches;
    const auto it = std::find(arms.begin(), arms.end(), oldNode);
    if (it != arms.end()) {
      if (newNode) {
        *it = newNode;
      } else {
        // A null newNode takes the arm out entirely, so later arms move down by one index.
        arms.erase(it);
      }
    }
  } else if (parent->loopBody == oldNode) {
    parent->loopBody = newNode;
  }
  if (newNode) newNode->parent = parent;
}

// Pass a pointer of your own, not the slot inside the parent: replaceChild overwrites that slot,
// and node would change halfway through. The successor takes the node's place, while loop body and
// arms are taken apart with the node.
void removeNode(NodePtr& node) {
  if (!node) return;
  const NodePtr parent = node->parent.lock();
  if (node->next) {
    if (parent) {
      node->next->parent = parent;
      replaceChild(parent, node, node->next);
    }
    node->next.reset();
  } else if (parent) {
    replaceChild(parent, node, nullptr);
  }
  if (node->loopBody) {
    NodePtr body = node->loopBody;
    removeNode(body);
  }
  for (auto& slot : node->branches) {
    if (!slot) continue;
    NodePtr arm = std::move(slot);
    // The slot must be empty before the recursive call. Otherwise replaceChild would find the arm
    // in this vector and erase or replace it while the loop runs over it.
    slot.reset();
    removeNode(arm);
  }
  node.reset();
}

// Loads add their size and plays with a releaseMode subtract theirs, each divided by splitCount. A
// load of 1000 with splitCount 1 and two such plays of 1000 with splitCount 2 give 1000 - 500 -
// 500 = 0.
uint32_t memoryBalance(const Node& node) {
  uint32_t sum = 0;
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->waveform && n->splitCount != 0) {
      const bool countedPlay = n->type == eNODE_PLAY && n->releaseMode != 0;
      if (countedPlay || n->type == eNODE_LOAD) {
        const uint32_t size = n->lengthOverride != 0 ? n->lengthOverride * n->waveform->signal.channels
                                                     : footprint(*n->waveform);
        // The subtraction wraps modulo 2^32, and so does the sum, so the visiting order does not
        // matter. A negative balance comes out as a large unsigned number.
        sum += countedPlay ? 0u - size / n->splitCount : size / n->splitCount;
      }
    }
    if (n->next) stack.push_back(n->next.get());
    if (n->loopBody) stack.push_back(n->loopBody.get());
    for (const auto& arm : n->branches) {
      if (arm) stack.push_back(arm.get());
    }
  }
  return sum;
}

// A caller that pops from the back gets the loop body first, then the arms from last to first,
// then next.
void pushChildren(std::vector<NodePtr>& stack, const Node& node) {
  if (node.next) stack.push_back(node.next);
  for (const auto& arm : node.branches) {
    if (arm) stack.push_back(arm);
  }
  if (node.loopBody) stack.push_back(node.loopBody);
}

NodePtr lastOf(const NodePtr& node) {
  NodePtr last = node;
  while (last && last->next) last = last->next;
  return last;
}

void appendNodeChild(Node& parent, NodePtr child) {
  if (!child) return;
  if (!parent.loopBody) {
    parent.loopBody = std::move(child);
    return;
  }
  // The child may be a chain of its own, which is attached whole.
  lastOf(parent.loopBody)->next = std::move(child);
}

void appendNodeChildTakingId(const NodePtr& parent, NodePtr child) {
  if (!parent || !child) return;
  if (!parent->loopBody) {
    child->asmId = parent->asmId;
    parent->loopBody = std::move(child);
    return;
  }
  const NodePtr last = lastOf(parent->loopBody);
  // The id comes from the last sibling, or from the parent for a first child. Only the head of a
  // child chain gets it.
  child->asmId = last->asmId;
  last->next = std::move(child);
}

std::string nodeListingText(const Node& node) {
  static const char* const names[] = {
      "load",        "play",  "branch", "loop",      "setvar",     "rate",        "lock",      "unlock",
      "sync_vestra", "table", "wtrig",  "dummyplay", "setprecomp", "sync_belmar", "plainload", "awg_ready"};
  const char* name = "unknown";
  for (uint32_t bit = 0; bit < 16; ++bit) {
    // The bit position is the index into names, so type 4 is bit 2, branch. A type that is not
    // exactly one of the low 16 bits stays unknown.
    if (node.type == (1u << bit)) name = names[bit];
  }
  return "Node (asm id " + std::to_string(static_cast<int32_t>(node.asmId)) + ", type " + name + ")";
}

}  // namespace orvex::awg
