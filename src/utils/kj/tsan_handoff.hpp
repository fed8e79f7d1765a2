#pragma once
// ThreadSanitizer cannot see the synchronisation inside the event-loop
// library (it is not built with the sanitizer and waits on futexes of its
// own). Work handed to a loop thread and waited for therefore looks like a
// data race to it, although the library orders it. These annotations tell
// the sanitizer what the library guarantees: everything the handed-over
// work did happens before the caller goes on. In any other build they are
// empty.

#if defined(__SANITIZE_THREAD__)
#define OX_TSAN_HANDOFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OX_TSAN_HANDOFF 1
#endif
#endif

#ifdef OX_TSAN_HANDOFF
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace orvex::kj_asio::tsan {

// Called by the handed-over work as its last step, on the loop thread.
inline void releaseHandoff([[maybe_unused]] void* token) noexcept {
#ifdef OX_TSAN_HANDOFF
  __tsan_release(token);
#endif
}

// Held by the waiting caller around the library's cross-thread call: the
// library's own bookkeeping of that call is not checked, and the caller
// acquires what the work released once the call has returned.
class WaitingCaller {
 public:
  explicit WaitingCaller(void* token) noexcept : token_(token) {
#ifdef OX_TSAN_HANDOFF
    __tsan_ignore_thread_begin();
#endif
  }
  ~WaitingCaller() {
#ifdef OX_TSAN_HANDOFF
    __tsan_ignore_thread_end();
    __tsan_acquire(token_);
#else
    (void)token_;
#endif
  }
  WaitingCaller(const WaitingCaller&) = delete;
  WaitingCaller& operator=(const WaitingCaller&) = delete;

 private:
  void* token_;
};

}  // namespace orvex::kj_asio::tsan
