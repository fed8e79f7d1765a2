#pragma once
// The thread model. Every long-running worker is a Runnable: a named unit of
// work whose loop runs on a thread of its own (onStart once, run repeatedly
// until stopped, onStop once). A Runnable may own child Runnables; stopping
// or joining a parent stops or joins the whole tree. Failures of a loop
// thread never unwind into its start routine: they go to the ExceptionHandler
// given at construction.
//
// A Runnable is always owned through std::shared_ptr. Its loop thread holds
// one too while it runs, so a Runnable dropped by everyone else finishes its
// current step, runs onStop and is destroyed on its own loop thread.
//
// Lock order: join lock, state lock, runner lock; parents before children.

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <vector>

namespace orvex::threading {

class ExceptionHandler;

namespace detail {
class Runner;
}

class Runnable : public std::enable_shared_from_this<Runnable> {
 public:
  static constexpr uint64_t kDefaultJoinTimeoutMs = 10000;

  // `handler` receives the failures of the loop thread; it is shared so that
  // it outlives a loop thread that did not return in time. Throws
  // OXException when it is null.
  Runnable(std::string name, std::shared_ptr<ExceptionHandler> handler,
           uint64_t joinTimeoutMs = kDefaultJoinTimeoutMs);
  // Joins the tree (each wait bounded by the join time-out) and logs a
  // time-out instead of throwing it.
  virtual ~Runnable();
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;

  // Asks the whole tree to stop and detaches it from its parent and its
  // children; does not wait. start() is ignored until join() has completed.
  virtual void stop();
  // Stops and waits for the own loop thread, the children and every
  // descendant ever started under this Runnable, each for at most the join
  // time-out; throws JoinTimeoutException naming every thread that did not
  // return in time. Afterwards the Runnable can be started again. Returns at
  // once on the own loop thread while another stop or join is in progress.
  virtual void join();
  // For an owner that has given up waiting after a join time-out and keeps
  // this object (and everything its loop uses) alive for good: the own loop
  // thread is detached, so that it ends on its own and is never joined.
  void abandonThread();
  // Whether the loop ended by an exception.
  virtual bool threw() const;
  virtual bool stopped() const;
  virtual bool running() const;

  // A status block of seven lines (no final line feed).
  virtual void dumpState(std::ostream& out) const;

  // Starts the loop thread and then the children; does nothing while the
  // loop runs or after stop(). Throws std::bad_weak_ptr when no shared
  // pointer owns this Runnable.
  void start();
  // Sets the stop request of the loop only; stopped() of a never-started
  // Runnable stays as it is.
  void requestStop();
  // Adopts `child` (kept once per address) and starts it unless it runs. A
  // null child or a stopped parent changes nothing. Throws OXException when
  // called from the parent's constructor.
  void addChild(const std::shared_ptr<Runnable>& child);
  // Changes the scheduling of the calling thread; meant for onStart. Level 0
  // or 1: time-sharing, level 2: real-time FIFO, others: nothing. A refusal
  // is logged, never thrown.
  void setPriority(uint32_t level);
  const std::string& name() const { return name_; }

 protected:
  // Hooks, run on the loop thread.
  virtual void onStart() {}
  virtual void run() {}
  virtual void onStop() {}
  // Called inside the loop's handler of an OXException. Returning normally
  // ends the loop quietly; throwing sends the exception down the failure path
  // (threw set, stop(), the exception handler). The base turns OXIOException
  // into OXDeviceException (the original attached as nested exception) and
  // rethrows everything else unchanged.
  virtual void translateRethrow(std::exception_ptr e);

 private:
  friend class detail::Runner;
  using ChildMap = std::map<const Runnable*, std::shared_ptr<Runnable>>;

  void setThisAsParentOf(Runnable& child);
  void registerDescendant(const std::weak_ptr<detail::Runner>& runner);
  void removeChild(const Runnable* child);
  void detach();
  std::shared_ptr<detail::Runner> runner() const;
  std::shared_ptr<Runnable> parent() const;
  void setParent(std::weak_ptr<Runnable> parent);
  std::vector<std::shared_ptr<Runnable>> childrenSnapshot() const;
  [[noreturn]] static void checkTimeoutError(const std::string& errors);

  const std::string name_;
  const std::shared_ptr<ExceptionHandler> handler_;
  const uint64_t joinTimeoutMs_;
  std::shared_ptr<detail::Runner> runner_;
  // Guards runner_. The status queries take only this lock, so that a hook
  // asking for its own status is not held up by a join waiting for its loop.
  mutable std::mutex runnerMutex_;
  ChildMap children_;
  mutable std::shared_mutex childrenMutex_;
  std::weak_ptr<Runnable> parent_;
  // A leaf lock: the parent pointer is read while walking up the tree.
  mutable std::mutex parentMutex_;
  std::vector<std::weak_ptr<detail::Runner>> descendantRunners_;
  std::mutex descendantsMutex_;
  std::atomic<bool> stopped_{false};
  std::mutex joinMutex_;
  std::mutex stateMutex_;
};

}  // namespace orvex::threading
