#include "threading/runnable.hpp"

#include "logging/logging.hpp"
#include "threading/exception_handler.hpp"
#include "threading/join_timeout_exception.hpp"
#include "threading/runner.hpp"
#include "threading/this_thread.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>

#include <algorithm>

namespace orvex::threading {

using logging::Severity;

Runnable::Runnable(std::string name, std::shared_ptr<ExceptionHandler> handler, uint64_t joinTimeoutMs)
    : name_(std::move(name)), handler_(std::move(handler)), joinTimeoutMs_(joinTimeoutMs) {
  if (!handler_) OX_THROW(OXException("Runnable " + name_ + " needs an exception handler."));
}

Runnable::~Runnable() {
  const std::string& shown = name_.empty() ? std::string("Runnable") : name_;
  try {
    try {
      Runnable::join();
    } catch (const JoinTimeoutException&) {
      OX_LOG(Severity::debug) << shown << " failed to join its children.";
    }
    OX_LOG(Severity::trace) << shown << " exiting.";
  } catch (...) {
  }
}

void Runnable::start() {
  if (stopped_) return;
  std::lock_guard<std::mutex> stateLock(stateMutex_);
  // Looked at again under the lock that stop takes: a start that came in
  // as a stop was under way (the parent's start and the adoption in the
  // parent's onStart both start a child) would otherwise run a loop that
  // nobody stops again.
  if (stopped_) return;
  std::shared_ptr<detail::Runner> runner;
  {
    std::lock_guard<std::mutex> runnerLock(runnerMutex_);
    if (!runner_) {
      std::weak_ptr<Runnable> self = shared_from_this();
      runner_ = std::make_shared<detail::Runner>(std::move(self), name_, joinTimeoutMs_, handler_);
    }
    runner_->start();
    runner = runner_;
  }
  for (const auto& child : childrenSnapshot()) child->start();
  if (auto parent = this->parent()) parent->registerDescendant(runner);
}

void Runnable::registerDescendant(const std::weak_ptr<detail::Runner>& runner) {
  std::lock_guard<std::mutex> lock(descendantsMutex_);
  // A Runnable started again (by addChild and then by its parent's start)
  // must not be waited for twice: each wait may cost a whole join time-out.
  const bool known = std::any_of(
      descendantRunners_.begin(), descendantRunners_.end(),
      [&](const auto& other) { return !other.owner_before(runner) && !runner.owner_before(other); });
  if (!known) descendantRunners_.push_back(runner);
  if (auto parent = this->parent()) parent->registerDescendant(runner);
}

void Runnable::addChild(const std::shared_ptr<Runnable>& child) {
  if (!child || stopped_) return;
  {
    std::unique_lock<std::shared_mutex> lock(childrenMutex_);
    children_.emplace(child.get(), child);
  }
  // Not under the children lock: a child that stops holds its state lock
  // while it takes ours to detach, so holding ours here could deadlock.
  setThisAsParentOf(*child);
  if (!child->running()) child->start();
  // The child's start records its loop here only when it already knew its
  // parent. Our own start walks the children while our thread adopts them,
  // and may start this one between its entry above and its parent's: a loop
  // nobody recorded is never joined by the tree, keeps its stop mark and
  // ignores the start of the next run. Recorded once whoever started it.
  if (auto runner = child->runner()) registerDescendant(runner);
  // A stop that came in after the look above may have walked the children
  // before this one was among them, and detached them all: nobody would
  // stop it, and the join of this tree would wait out its time-out. The
  // stop marks this Runnable before it walks the children, so one of the
  // two sees the other.
  if (stopped_) child->stop();
}

void Runnable::setThisAsParentOf(Runnable& child) {
  std::shared_ptr<Runnable> self = weak_from_this().lock();
  if (!self) OX_THROW(OXException("Attempt to add a child Runnable from parent's ctor"));
  std::lock_guard<std::mutex> lock(child.stateMutex_);
  child.setParent(self);
}

void Runnable::stop() {
  if (stopped_) return;
  std::unique_lock<std::mutex> joinLock(joinMutex_, std::try_to_lock);
  if (!joinLock.owns_lock()) return;
  std::lock_guard<std::mutex> stateLock(stateMutex_);
  stopped_ = true;
  for (const auto& child : childrenSnapshot()) child->stop();
  if (auto runner = this->runner()) runner->requestStop();
  detach();
}

void Runnable::join() {
  stopped_ = true;
  std::unique_lock<std::mutex> joinLock(joinMutex_, std::try_to_lock);
  if (!joinLock.owns_lock()) {
    auto runner = this->runner();
    if (runner && runner->onLoopThread()) return;
    joinLock.lock();
  }
  std::string errors;
  {
    std::lock_guard<std::mutex> stateLock(stateMutex_);
    if (auto runner = this->runner()) {
      try {
        runner->stopAndJoin();
      } catch (const JoinTimeoutException& e) {
        errors += e.what();
      }
    }
    for (const auto& child : childrenSnapshot()) {
      try {
        child->join();
      } catch (const JoinTimeoutException& e) {
        errors += e.what();
      }
    }
    // Children detached by an earlier stop are no longer in the map; their
    // runners are still known here.
    // Taken out before the waits: a descendant still in its onStart records
    // the loops it adopts with its ancestors, this one included, and would
    // wait on this lock while we wait on its loop.
    std::vector<std::weak_ptr<detail::Runner>> descendants;
    {
      std::lock_guard<std::mutex> lock(descendantsMutex_);
      descendants.swap(descendantRunners_);
    }
    std::vector<std::shared_ptr<Runnable>> ended;
    for (const auto& weak : descendants) {
      if (auto runner = weak.lock()) {
        try {
          runner->join();
          auto owner = runner->owner();
          if (owner && owner.get() != this) ended.push_back(std::move(owner));
        } catch (const JoinTimeoutException& e) {
          errors += e.what();
        }
      }
    }
    // A descendant that the stop of this tree detached keeps its own stop
    // mark, and would ignore the start of the parent that adopts it again
    // once this Runnable runs anew (a module's worker and save threads after
    // the module's thread ended): joined, it can start again, as this one
    // can. One that is no longer stopped is someone else's business.
    for (const auto& descendant : ended) {
      if (!descendant->stopped_ || descendant->running()) continue;
      try {
        descendant->join();
      } catch (const JoinTimeoutException& e) {
        errors += e.what();
      }
    }
    detach();
    stopped_ = false;
  }
  if (!errors.empty()) {
    joinLock.unlock();
    checkTimeoutError(errors);
  }
}

void Runnable::checkTimeoutError(const std::string& errors) { OX_THROW(JoinTimeoutException(errors)); }

void Runnable::detach() {
  if (auto parent = this->parent()) {
    parent->removeChild(this);
    setParent({});
  }
  ChildMap dropped;
  {
    std::unique_lock<std::shared_mutex> lock(childrenMutex_);
    dropped.swap(children_);
  }
  // `dropped` may destroy children here; their destructors take our
  // children lock again, so it must not be held.
}

void Runnable::removeChild(const Runnable* child) {
  // Declared before the lock, so released after it: the child may die here.
  std::shared_ptr<Runnable> removed;
  std::unique_lock<std::shared_mutex> lock(childrenMutex_);
  auto it = children_.find(child);
  if (it == children_.end()) return;
  removed = std::move(it->second);
  children_.erase(it);
}

bool Runnable::threw() const {
  auto runner = this->runner();
  return runner && runner->threw();
}

bool Runnable::stopped() const {
  auto runner = this->runner();
  return runner ? runner->stopRequested() : stopped_.load();
}

bool Runnable::running() const {
  auto runner = this->runner();
  return runner && runner->running();
}

void Runnable::requestStop() {
  std::lock_guard<std::mutex> lock(runnerMutex_);
  if (runner_) runner_->requestStop();
}

void Runnable::setPriority(uint32_t level) {
  if (!runner()) return;
  try {
    setPriorityOfCurrentThread(level);
  } catch (const std::exception& e) {
    OX_LOG(Severity::debug) << "Failed to change priority of runnable " << name_ << ": " << e.what();
  } catch (...) {
    OX_LOG(Severity::debug) << "Failed to change priority of runnable " << name_ << ".";
  }
}

void Runnable::translateRethrow(std::exception_ptr e) {
  std::exception_ptr current = std::current_exception();
  if (!current) current = std::move(e);
  if (!current) return;
  try {
    std::rethrow_exception(current);
  } catch (const OXIOException& io) {
    OXDeviceException translated(io.what());
    translated << boost::errinfo_nested_exception(boost::current_exception());
    OX_THROW(translated);
  }
}

void Runnable::dumpState(std::ostream& out) const {
  std::size_t children = 0;
  {
    std::shared_lock<std::shared_mutex> lock(childrenMutex_);
    children = children_.size();
  }
  const auto flags = out.flags();
  out << std::boolalpha << "-- Runnable Log Data Start --------------------------"
      << "\nRunnable:       " << name_ << "\nChildren:       " << std::dec << children
      << "\nStatus:  Threw: " << threw() << "\n       Stopped: " << stopped()
      << "\n       Running: " << running() << "\n-- Runnable Log Data End   --------------------------";
  out.flags(flags);
}

void Runnable::abandonThread() {
  if (const auto own = runner()) own->detachThread();
}

std::shared_ptr<detail::Runner> Runnable::runner() const {
  std::lock_guard<std::mutex> lock(runnerMutex_);
  return runner_;
}

std::shared_ptr<Runnable> Runnable::parent() const {
  std::lock_guard<std::mutex> lock(parentMutex_);
  return parent_.lock();
}

void Runnable::setParent(std::weak_ptr<Runnable> parent) {
  std::lock_guard<std::mutex> lock(parentMutex_);
  parent_ = std::move(parent);
}

std::vector<std::shared_ptr<Runnable>> Runnable::childrenSnapshot() const {
  std::shared_lock<std::shared_mutex> lock(childrenMutex_);
  std::vector<std::shared_ptr<Runnable>> snapshot;
  snapshot.reserve(children_.size());
  for (const auto& entry : children_) snapshot.push_back(entry.second);
  return snapshot;
}

}  // namespace orvex::threading
