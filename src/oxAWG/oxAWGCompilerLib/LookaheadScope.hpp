#pragma once
// Sets a scope's lookahead mark for as long as the guard lives and then
// puts the previous mark back, also when evaluation leaves by exception, so
// that code examined inside an enclosing examination does not end that
// examination early.

#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

namespace orvex::awg {

class LookaheadScope {
 public:
  LookaheadScope(Resources& scope, bool mark) : scope_(scope), previous_(scope.lookahead) {
    scope.lookahead = mark;
  }
  ~LookaheadScope() { scope_.lookahead = previous_; }
  LookaheadScope(const LookaheadScope&) = delete;
  LookaheadScope& operator=(const LookaheadScope&) = delete;

 private:
  Resources& scope_;
  bool previous_;
};

}  // namespace orvex::awg
