#pragma once
// The end of the process as the interface's calls see it. Once an exit has
// begun ending the sessions, a call of the C interface that another thread
// is making must not keep the exit waiting for its time-out: the waits it
// makes on the data server look here and end the call. Only the threads
// inside an interface call are ended so; the threads of the modules and the
// exit's own thread, which stop the modules and close the connections, wait
// as they always do.

namespace orvex::threading {

// Marks the calling thread as making an interface call while it lives.
class InterfaceCallScope {
 public:
  InterfaceCallScope() noexcept;
  ~InterfaceCallScope();
  InterfaceCallScope(const InterfaceCallScope&) = delete;
  InterfaceCallScope& operator=(const InterfaceCallScope&) = delete;

 private:
  bool outer_;
};

// From now on, for the rest of the process.
void beginProcessEnd() noexcept;
bool processEnding() noexcept;
// Throws ApiConnectionException saying that the process is ending when it
// is and the calling thread is inside an interface call.
void endCallIfProcessEnding();
// Throws that exception whatever the thread.
[[noreturn]] void throwProcessEnding();

}  // namespace orvex::threading
