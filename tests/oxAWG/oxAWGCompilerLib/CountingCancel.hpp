#pragma once
// A cancel callback that counts the times it is asked and answers true from
// its n-th query on, so a test can stop a compile at a chosen point and
// see how often it was asked.

#include "threading/cancel_callback.hpp"

namespace orvex::awg::testing {

class CountingCancel : public CancelCallback {
 public:
  explicit CountingCancel(int answerTrueFrom) : answerTrueFrom_(answerTrueFrom) {}
  bool operator()() override { return ++calls >= answerTrueFrom_; }
  int calls = 0;

 private:
  int answerTrueFrom_;
};

}  // namespace orvex::awg::testing
