/*
 * Checks that `makeShared` builds an object, puts it under a shared_ptr and then runs its
 * `afterCreation` hook once. `Made` writes each stage to a log owned by the test, so the order can
 * still be read after the object has gone.
 */
#include "utils/mem/shared_maker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex {
namespace {

// Records what its hook saw; the hook may fail on request.
class Made : public std::enable_shared_from_this<Made>, public SharedMaker<Made> {
 public:
  Made(std::vector<std::string>& log, bool failInHook) : log_(log), failInHook_(failInHook) {
    log_.push_back("constructed");
  }
  ~Made() override { log_.push_back("destroyed"); }

  std::weak_ptr<Made> selfInHook;

 protected:
  void afterCreation() override {
    // `shared_from_this` throws when no shared_ptr owns the object yet, so this line needs the
    // owner in place. Keeping a weak pointer avoids a cycle that would hold the object alive.
    selfInHook = shared_from_this();
    log_.push_back("hook");
    if (failInHook_) throw std::runtime_error("hook failed");
  }

  std::vector<std::string>& log_;

 private:
  bool failInHook_;
};

// A class derived from a made class, as a test's probe of a module is.
class Derived : public Made {
 public:
  using Made::Made;
  int hooks = 0;

 protected:
  void afterCreation() override {
    Made::afterCreation();
    ++hooks;
  }
};

class WithoutHook : public SharedMaker<WithoutHook> {
 public:
  explicit WithoutHook(int value) : value(value) {}
  int value;
};

TEST(SharedMaker, TheHookRunsOnceWithTheOwnerInPlace) {
  std::vector<std::string> log;
  const auto made = makeShared<Made>(log, false);
  EXPECT_EQ(log, (std::vector<std::string>{"constructed", "hook"}));
  EXPECT_EQ(made->selfInHook.lock(), made);
  EXPECT_EQ(makeShared<WithoutHook>(7)->value, 7);
}

TEST(SharedMaker, ADerivedClassIsMadeWholeAndRunsItsOwnHook) {
  std::vector<std::string> log;
  const std::shared_ptr<Derived> made = makeShared<Derived>(log, false);
  EXPECT_EQ(made->hooks, 1);
  EXPECT_EQ(made->selfInHook.lock(), made);
}

TEST(SharedMaker, AFailingHookLeavesNothingBehind) {
  std::vector<std::string> log;
  EXPECT_THROW(makeShared<Made>(log, true), std::runtime_error);
  // The object was fully constructed when the hook threw, so its destructor runs; a throwing
  // constructor would leave no such entry.
  EXPECT_EQ(log, (std::vector<std::string>{"constructed", "hook", "destroyed"}));
}

}  // namespace
}  // namespace orvex
