#pragma once
// A broadcast signal on one event loop: any number of waiters, one fire()
// fulfils all of them (first registered first), destroying the signal breaks
// those still waiting. A fire() with nobody waiting is not remembered.
// Waiters live inside their promise nodes, so registering one allocates
// nothing more and dropping its promise unlinks it.

#include <kj/async.h>
#include <kj/list.h>

#include <memory>

namespace orvex::kj_asio {

class KjSignal {
 public:
  // The adapter of one waiting promise.
  class Node {
   public:
    kj::ListLink<Node> link;
    kj::PromiseFulfiller<void>& fulfiller;

    Node(kj::PromiseFulfiller<void>& fulfiller, kj::List<Node, &Node::link>& list);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

   private:
    kj::List<Node, &Node::link>& list_;
  };
  using List = kj::List<Node, &Node::link>;

  KjSignal();
  ~KjSignal();
  KjSignal(KjSignal&&) = default;
  KjSignal& operator=(KjSignal&&) = delete;

  kj::Promise<void> wait();
  void fire();

 private:
  // On the heap so that moving the signal leaves the nodes' references valid.
  std::unique_ptr<List> waiters_;
};

}  // namespace orvex::kj_asio
