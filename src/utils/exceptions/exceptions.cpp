/*
 * Keeps a short per-thread record of thrown exceptions and builds the texts of the interface
 * exceptions. throwAt passes each exception to rememberThrown before throwing it, and
 * recentlyThrown later searches the same thread's ring by text, newest first. The throwing
 * templates listed in the header are also instantiated here, and the plain throw functions forward
 * to them.
 */
#include "utils/exceptions/exceptions.hpp"

#include "utils/exceptions/result_codes.hpp"
#include "utils/exceptions/thrown_count.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvex {

namespace {

// Enough for the throws between a continuation's failure and the handler
// that looks for it on the same loop; older ones are forgotten.
constexpr std::size_t kRemembered = 8;

// Set once the thread's record is gone: a destructor of another
// thread-local object may still throw.
thread_local bool recentThrowsGone = false;
// Kept outside the ring, so that counting goes on after the ring is destroyed.
thread_local uint64_t throwsOnThisThread = 0;

struct RecentThrows {
  ~RecentThrows() { recentThrowsGone = true; }
  std::array<std::exception_ptr, kRemembered> slots;
  std::size_t next = 0;
};

// The flag is tested before the thread-local object is touched, because using it after its
// destructor has run is undefined.
RecentThrows* recentThrows() {
  if (recentThrowsGone) return nullptr;
  thread_local RecentThrows recent;
  return &recent;
}

}  // namespace

namespace detail {

void rememberThrown(const std::exception_ptr& e) noexcept {
  ++throwsOnThisThread;
  RecentThrows* recent = recentThrows();
  if (recent == nullptr) return;
  recent->slots[recent->next] = e;
  // next is the slot to overwrite, which is the oldest once the ring is full; after slot 7 it
  // returns to 0.
  recent->next = (recent->next + 1) % kRemembered;
}

uint64_t thrownOnThisThread() noexcept { return throwsOnThisThread; }

}  // namespace detail

std::exception_ptr recentlyThrown(const std::string& what) noexcept {
  const RecentThrows* recent = recentThrows();
  if (recent == nullptr) return {};
  for (std::size_t age = 1; age <= kRemembered; ++age) {
    // With next at 2, age 1 reads slot 1 and age 8 reads slot 2. Adding kRemembered first keeps
    // the difference from going below zero.
    const std::exception_ptr& e = recent->slots[(recent->next + kRemembered - age) % kRemembered];
    if (!e) continue;
    try {
      std::rethrow_exception(e);
    } catch (const OXException& ox) {
      if (what == ox.what()) return e;
    } catch (...) {
    }
  }
  return {};
}

// The code appears in decimal: 0x800D gives "OXAPITimeoutException with status code: 32781.
// Command timed out."
ClientException::ClientException(const std::string& name, OXResult_enum code)
    : OXAPIException(name + " with status code: " + std::to_string(code) + ". " + resultMessage(code) + ".",
                     code) {}

ClientException::ClientException(const std::string& name, OXResult_enum code, const std::string& information)
    : OXAPIException(name + " with status code: " + std::to_string(code) + " - " + resultMessage(code) + "." +
                         " Extended information: " + information,
                     code) {}

#define OX_INSTANTIATE_THROW(E) template void throwAt<E>(const E& e, const boost::source_location& where);
OX_FOR_EACH_THROWN_CLASS(OX_INSTANTIATE_THROW)
#undef OX_INSTANTIATE_THROW

void throwOXExceptionAt(const OXException& e, const boost::source_location& where) { throwAt(e, where); }

// The parameter's type selects the template, so an object of a derived class is thrown as a plain
// OXAPIException with its message and code.
void throwOXAPIExceptionAt(const OXAPIException& e, const boost::source_location& where) {
  throwAt(e, where);
}

void throwOXTypeMismatchExceptionAt(const OXTypeMismatchException& e, const boost::source_location& where) {
  throwAt(e, where);
}

void throwApiInternalException(const ApiInternalException& e, const boost::source_location& where) {
  throwAt(e, where);
}

}  // namespace orvex
