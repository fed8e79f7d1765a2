#pragma once
// The prefetch tree: how the waveform cache sees a program. Each node is
// carried by one instruction-list entry with the same asm id; the planner
// rewrites the tree and annotates its nodes, and the emission turns them
// into instructions at their entries' places.
//
// Ownership runs downwards (next, branches, loopBody) and from the entries;
// parent, loadNode and servedPlays are weak, so the tree has no cycles.

#include "oxAWG/oxAWGCompilerLib/Cache.hpp"
#include "oxAWG/oxAWGCompilerLib/PlaySettings.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

// One bit per kind; the dump prints the words of the comments.
enum NodeType : uint32_t {
  eNODE_LOAD = 1,            // load
  eNODE_PLAY = 2,            // play
  eNODE_BRANCH = 4,          // branch
  eNODE_LOOP = 8,            // loop
  eNODE_SETVAR = 16,         // setvar
  eNODE_RATE = 32,           // rate
  eNODE_LOCK = 64,           // lock
  eNODE_UNLOCK = 128,        // unlock
  eNODE_SYNC_VESTRA = 256,   // sync_vestra
  eNODE_TABLE = 512,         // table
  eNODE_WTRIG = 1024,        // wtrig
  eNODE_DUMMY_PLAY = 2048,   // dummyPlay
  eNODE_SET_PRECOMP = 4096,  // setPrecomp
  eNODE_SYNC_BELMAR = 8192,  // sync_belmar
  eNODE_PLAINLOAD = 16384,   // plainload
  eNODE_AWG_READY = 32768,   // awg_ready
};

class Node;
using NodePtr = std::shared_ptr<Node>;
using NodeWeak = std::weak_ptr<Node>;

class Node : public std::enable_shared_from_this<Node> {
 public:
  Node(uint32_t asmId_, uint32_t type_) : asmId(asmId_), type(type_) {}

  static NodePtr make(uint32_t asmId, uint32_t type) { return std::make_shared<Node>(asmId, type); }

  bool is(uint32_t kind) const { return type == kind; }
  // The parent when it is alive and of the kind.
  bool parentIs(uint32_t kind) const;

  uint32_t asmId;
  // Parts the waveform of a play (and of its load) is streamed in; 1 = whole.
  uint32_t splitCount = 1;
  // Only the root carries one: the cache size.
  uint32_t memoryBudget = 0;
  Cache::PointerPtr cachePointer;
  NodeWeak loadNode;
  bool residentMark = false;
  uint32_t type;
  // A play's own settings; elsewhere the settings in force at the node.
  PlaySettings playSettings;
  PlaySettings settingsAfter;
  int32_t offsetRegister = -1;
  int32_t addressRegister = -1;
  // setvar: the register written; play, table and their loads: the register
  // that holds a variable play length (0 or -1: none).
  int32_t reg = -1;
  uint32_t lengthOverride = 0;
  int32_t lengthRegister = -1;
  int32_t tableIndex = -1;
  std::vector<NodeWeak> servedPlays;
  NodePtr next;
  // An arm may be null until the planner compacts the branch.
  std::vector<NodePtr> branches;
  NodePtr loopBody;
  NodeWeak parent;
  WaveformPtr waveform;
  std::vector<WaveformPtr> coreWaveforms;
  uint32_t releaseMode = 3;
  uint32_t pathCount = 1;
  int32_t globalRate = -1;
  int32_t precompValue = 0;
  int32_t playCounter = 0;
  bool runsAtLeastOnce = false;
  bool hasEmptyBranch = false;
  uint32_t wtrigValue = 0;
};

// Bytes of cache memory that the waveform takes: its device length (padded
// to the granularity, at least the minimum) times channels and sample bits.
uint32_t footprint(const Waveform& waveform);

// "Node (asm id N, type NAME)", as the listing shows a placeholder entry;
// the name is "unknown" for anything but a single known bit.
std::string nodeListingText(const Node& node);

// Sets `parent` of every node reachable from the root.
void linkParents(const NodePtr& root);
// Puts newNode in node's place, with node as its next.
// Arguments by value: callers pass references that these very calls
// reassign (a parent's next).
void insertBefore(NodePtr node, NodePtr newNode);
// The parent's reference to oldNode now leads to newNode; a null newNode
// clears it, or erases the arm of a branch.
void replaceChild(NodePtr parent, NodePtr oldNode, NodePtr newNode);
// Takes the node (with its body and arms) out of the tree; its successor
// takes its place. Resets the caller's pointer.
void removeNode(NodePtr& node);
// Net bytes that the subtree brings into the cache (unsigned, wrapping).
uint32_t memoryBalance(const Node& node);
// Pushes the node's next, then its arms in order, then its loop body: the
// usual depth-first order of the planner's walks.
void pushChildren(std::vector<NodePtr>& stack, const Node& node);
// The last node of the sequence that starts at the node.
NodePtr lastOf(const NodePtr& node);
// Hangs the child at the end of the loop's children (the chain that starts
// at its loop body); an empty child changes nothing.
void appendNodeChild(Node& parent, NodePtr child);
// As appendNodeChild, and the child takes the asm id of the node it now
// follows: the parent's for the first child.
void appendNodeChildTakingId(const NodePtr& parent, NodePtr child);

}  // namespace orvex::awg
