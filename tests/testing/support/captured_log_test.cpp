/*
 * Logs through OX_LOG while a CapturedLog lives and checks that it sees trace as well as error
 * records, counts matches of a text and forgets them on clear().
 */
#include "support/captured_log.hpp"

#include "logging/logging.hpp"

#include <gtest/gtest.h>

namespace orvex::testing {
namespace {

TEST(CapturedLog, SeesRecordsOfEverySeverityWhileItLives) {
  CapturedLog log;
  OX_LOG(logging::Severity::trace) << "first trace";
  OX_LOG(logging::Severity::error) << "an error";
  OX_LOG(logging::Severity::error) << "another error";
  EXPECT_TRUE(log.contains("first trace"));
  EXPECT_EQ(log.count("error"), 2u);
  log.clear();
  EXPECT_FALSE(log.contains("an error"));
}

}  // namespace
}  // namespace orvex::testing
