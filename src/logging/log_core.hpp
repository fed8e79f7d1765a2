#pragma once
// The one road into Boost.Log's shared state: its core, the global logger,
// the sinks the core holds and the names of attributes. Boost.Log takes
// locks of its own there (the core's reader-writer lock as a thread names
// itself, a sink's lock as a record is written) that no fork handler of
// ours could reach: a child forked while a parent thread held one hung for
// ever in its first log call (a connection's event-loop thread naming
// itself). So every call that reaches that state is made while a
// `LogCoreUse` lives, and the fork's prepare handler holds the lock behind
// it as a writer: the fork waits until no thread is inside Boost.Log, and
// the child finds every lock there free. What a thread does with a record
// between its opening and its push (the text written into it) needs no
// use: it touches only that thread's own record.
//
// A use is cheap (a shared hold of a reader-writer lock, and nothing while
// the same thread holds one already, so a sink that logs cannot wait for
// itself behind a waiting fork); records that the gate drops take none.

namespace orvex::logging::detail {

class LogCoreUse {
 public:
  LogCoreUse() noexcept;
  ~LogCoreUse();
  LogCoreUse(const LogCoreUse&) = delete;
  LogCoreUse& operator=(const LogCoreUse&) = delete;

 private:
  bool held_;
};

}  // namespace orvex::logging::detail
