/*
 * Checks how the fixed path field of an event is written, read back and cleared, and when an event
 * counts as holding data. Events start with a path full of 'x', so a missing terminator shows up
 * as stray characters.
 */
#include "api/common/event_record.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace orvex {
namespace {

std::unique_ptr<OXEvent> makeEvent() {
  auto event = std::make_unique<OXEvent>();
  std::memset(event->path, 'x', sizeof event->path);  // no terminator anywhere
  return event;
}

TEST(EventRecord, PathIsUpperCasedAndAlwaysTerminated) {
  struct Case {
    std::string in;
    std::string stored;
  };
  // 9 characters of prefix and 246 letters make 255, which leaves one byte of the 256-byte field
  // for the terminator.
  const std::string longest = "/dev8000/" + std::string(246, 'a');  // 255 characters
  const std::vector<Case> cases = {
      {"/dev8000/demods/0/sample", "/DEV8000/DEMODS/0/SAMPLE"},
      {"", ""},
      {"/dev8000/\xe9t\xc3\xa9", "/DEV8000/\xe9T\xc3\xa9"},  // only a-z change, as in the classic locale
      {longest, "/DEV8000/" + std::string(246, 'A')},
      {longest + "bc", "/DEV8000/" + std::string(246, 'A')},  // cut at 255
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.size());
    auto event = makeEvent();
    setEventPathUpper(*event, c.in);
    EXPECT_EQ(eventPathString(*event), c.stored);
    // The inputs hold no capitals, so the lower-cased path equals the input cut at 255.
    EXPECT_EQ(eventPathLower(*event), c.in.substr(0, 255));
    EXPECT_EQ(event->path[c.stored.size()], 0);
  }
  auto full = makeEvent();
  setEventPathUpper(*full, longest);
  EXPECT_EQ(full->path[254], 'A');
  EXPECT_EQ(full->path[255], 0) << "255 characters fill the field exactly";
}

TEST(EventRecord, UnterminatedPathIsReadWithinTheField) {
  auto event = makeEvent();
  // Without a terminator the reader has to stop at the field's size.
  EXPECT_EQ(eventPathString(*event), std::string(256, 'x'));
}

TEST(EventRecord, EmptinessAndClearing) {
  auto event = makeEvent();
  event->valueType = 1;
  // Data needs both a value type and a count: 1 with 0 is empty, and so is 0 with 3.
  event->count = 0;
  EXPECT_FALSE(eventHasData(*event));
  event->count = 3;
  EXPECT_TRUE(eventHasData(*event));
  event->valueType = 0;
  EXPECT_FALSE(eventHasData(*event));
  event->valueType = 32;
  event->data[0] = 42;
  clearEvent(*event);
  EXPECT_FALSE(eventHasData(*event));
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(event->count, 0u);
  EXPECT_EQ(eventPathString(*event), "");
  EXPECT_EQ(event->data[0], 42) << "the value area is left alone";
}

}  // namespace
}  // namespace orvex
