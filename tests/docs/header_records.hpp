/*
 * Turns the C structs of the API header into a table that can be searched at run time, keyed by
 * struct name and then by member name. The compiler computes each number, so a test comparing
 * documentation with this table compares it with the real layout on the build platform. The member
 * lists are written by hand: a renamed or removed member stops the build, but an added one stays
 * absent until it is listed here.
 */
#pragma once
// The records of include/oxAPI.h as the compiler lays them out: the size of
// each and the offset of each member, by name, for the tests that hold the
// guide and the Python example's module to the header.

#include "oxAPI.h"

#include <cstddef>
#include <map>
#include <string>

namespace orvex::testing {

struct HeaderRecord {
  // From sizeof, so it includes any padding after the last member.
  std::size_t size;
  // Ordered by name, not by offset: OXEvent iterates as count, data, path, value, valueType,
  // although valueType is listed first.
  std::map<std::string, std::size_t> members;
};

// A macro because a member name cannot be passed to a function: OX_MEMBER(OXEvent, count) becomes
// { "count", offsetof(OXEvent, count) }, so text and offset come from one token and cannot
// disagree.
#define OX_MEMBER(S, m) \
  { #m, offsetof(S, m) }

// The map is const, so callers look up with at(), which throws std::out_of_range for a struct not
// listed, or with find().
inline const std::map<std::string, HeaderRecord>& headerRecords() {
  // Built once, on the first call; the returned reference stays valid until static objects are
  // destroyed at exit.
  static const std::map<std::string, HeaderRecord> records{
      {"OXEvent",
       {sizeof(OXEvent),
        {OX_MEMBER(OXEvent, valueType), OX_MEMBER(OXEvent, count), OX_MEMBER(OXEvent, path),
         OX_MEMBER(OXEvent, value), OX_MEMBER(OXEvent, data)}}},
      {"OXDemodSample",
       {sizeof(OXDemodSample),
        {OX_MEMBER(OXDemodSample, timeStamp), OX_MEMBER(OXDemodSample, x), OX_MEMBER(OXDemodSample, y),
         OX_MEMBER(OXDemodSample, frequency), OX_MEMBER(OXDemodSample, phase),
         OX_MEMBER(OXDemodSample, dioBits), OX_MEMBER(OXDemodSample, triggerBits),
         OX_MEMBER(OXDemodSample, auxIn0), OX_MEMBER(OXDemodSample, auxIn1)}}},
      {"OXAuxInSample",
       {sizeof(OXAuxInSample),
        {OX_MEMBER(OXAuxInSample, timeStamp), OX_MEMBER(OXAuxInSample, channel0),
         OX_MEMBER(OXAuxInSample, channel1)}}},
      {"OXDIOSample",
       {sizeof(OXDIOSample),
        {OX_MEMBER(OXDIOSample, timeStamp), OX_MEMBER(OXDIOSample, bits), OX_MEMBER(OXDIOSample, reserved)}}},
      {"OXChunkHeader",
       {sizeof(OXChunkHeader),
        {OX_MEMBER(OXChunkHeader, systemTime),       OX_MEMBER(OXChunkHeader, createdTimestamp),
         OX_MEMBER(OXChunkHeader, changedTimestamp), OX_MEMBER(OXChunkHeader, flags),
         OX_MEMBER(OXChunkHeader, moduleFlags),      OX_MEMBER(OXChunkHeader, status),
         OX_MEMBER(OXChunkHeader, reserved0),        OX_MEMBER(OXChunkHeader, chunkSizeBytes),
         OX_MEMBER(OXChunkHeader, triggerNumber),    OX_MEMBER(OXChunkHeader, name),
         OX_MEMBER(OXChunkHeader, groupIndex),       OX_MEMBER(OXChunkHeader, color),
         OX_MEMBER(OXChunkHeader, activeRow),        OX_MEMBER(OXChunkHeader, gridRows),
         OX_MEMBER(OXChunkHeader, gridCols),         OX_MEMBER(OXChunkHeader, gridMode),
         OX_MEMBER(OXChunkHeader, gridOperation),    OX_MEMBER(OXChunkHeader, gridDirection),
         OX_MEMBER(OXChunkHeader, gridRepetitions),  OX_MEMBER(OXChunkHeader, reserved1),
         OX_MEMBER(OXChunkHeader, gridColDelta),     OX_MEMBER(OXChunkHeader, gridColOffset),
         OX_MEMBER(OXChunkHeader, gridRowDelta),     OX_MEMBER(OXChunkHeader, gridRowOffset),
         OX_MEMBER(OXChunkHeader, gridBandwidth),    OX_MEMBER(OXChunkHeader, gridCenter),
         OX_MEMBER(OXChunkHeader, gridNenbw)}}},
      {"OXModuleEvent",
       {sizeof(OXModuleEvent),
        {OX_MEMBER(OXModuleEvent, allocatedSize), OX_MEMBER(OXModuleEvent, header),
         OX_MEMBER(OXModuleEvent, valueType), OX_MEMBER(OXModuleEvent, count), OX_MEMBER(OXModuleEvent, path),
         OX_MEMBER(OXModuleEvent, value)}}},
      {"OXCompileResult",
       {sizeof(OXCompileResult),
        {OX_MEMBER(OXCompileResult, elf), OX_MEMBER(OXCompileResult, elfSize),
         OX_MEMBER(OXCompileResult, messages)}}},
  };
  return records;
}

#undef OX_MEMBER

}  // namespace orvex::testing
