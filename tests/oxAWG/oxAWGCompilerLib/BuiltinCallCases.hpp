#pragma once
// Built-in calls as tables: each case names a device type, a call and
// either the listing it must produce or the text it must fail with, and
// the warnings it gives on the way. Every case starts from a fresh registry
// with register and label numbering restarted.

#include "CustomFunctionsFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::awg::testing {

using Lines = std::vector<std::string>;

struct BuiltinCase {
  uint32_t device;
  std::string name;
  CustomFunctions::Arguments args;
  Lines lines;
  // Empty: the call succeeds with `lines`.
  std::string failure;
  Lines warnings;
};

class BuiltinCallFixture : public CustomFunctionsFixture {
 protected:
  static EvalResultValue cvar(double value) { return {eCVAR, eTAG_NONE, Value(value), -1}; }
  static EvalResultValue tagged(EvalResultValue value, ValueTag tag) {
    value.tag = tag;
    return value;
  }

  void check(const std::vector<BuiltinCase>& cases) {
    for (const BuiltinCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " on " << deviceTypeName(c.device) << " with "
                                        << c.args.size() << " argument(s)");
      setDevice(c.device);
      if (c.failure.empty()) {
        EvalResultsPtr results;
        try {
          results = registry->call(c.name, c.args, scope);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "failed: " << e.what();
          continue;
        }
        EXPECT_EQ(listing(*results), c.lines);
      } else {
        EXPECT_EQ(failure(c.name, c.args), c.failure);
      }
      EXPECT_EQ(warnings, c.warnings);
    }
  }
};

}  // namespace orvex::awg::testing
